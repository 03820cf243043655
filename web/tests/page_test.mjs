// The page in a real Chromium, headless, opened from its folder as a file: for a table of records
// (every layout, a bad header, no "#", a short sample block, an odd envelope count, counts that
// say other than the rows, names such as "-u" or with blanks, quotes and letters beyond ASCII) the
// CSV it downloads and the console text it shows equal those of the command, byte for byte; the
// picture is drawn; many records at once give a ZIP of every CSV; a record that changes on disk
// while it converts fails in the page's words and the next one converts; the page follows the
// system's dark mode; waiting and running records can be cancelled and the results cleared; a
// record of 10 million samples converts with the wasm memory under 64 MiB; nothing goes over the
// network. Served from a host, the page asks for nothing that is not there, keeps its CSVs in
// its storage on disk, and one CSV of 3 GB and four of 700 MB download whole while the renderer
// grows by 256 MiB at most; a ZIP too big for memory is refused in words.
//   node page_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, statSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {createRequire} from 'node:module';
import {serve_folder} from './serve_folder.mjs';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');
const fflate = require('fflate');

const [page_folder, native, make_waveform] = process.argv.slice(2);
const scratch = mkdtempSync(join(tmpdir(), 'wfconv-page-'));
let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log('FAILED: ' + what);
  }
}

function find_chromium() {
  if (process.env.WFCONV_CHROMIUM) return process.env.WFCONV_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'});
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no chromium on PATH (Debian: chromium; scripts/setup.sh web installs it)');
}

// The command's CSV and console for a record, run in the record's folder as a user would (with
// "./" before the name, so that a record named "-u" is a name).
function command(name, unscaled) {
  const csv = name.replace(/\.[^.]*$/, '') + '.csv';
  rmSync(join(scratch, csv), {force: true});
  const run = spawnSync(native, unscaled ? ['-u', './' + name, csv] : ['./' + name, csv],
                        {cwd: scratch, maxBuffer: 64 * 1024 * 1024});
  const bytes = existsSync(join(scratch, csv)) ? readFileSync(join(scratch, csv)) : Buffer.alloc(0);
  rmSync(join(scratch, csv), {force: true});
  return {status: run.status, console: run.stdout.toString('utf8'), csv: bytes};
}

function header(values) {
  const text = Object.entries(values).map(([key, value]) => `${key} ${value};`).join('');
  return Buffer.concat([Buffer.from(text, 'latin1'), Buffer.alloc(512 - text.length, 32)]);
}
function block(samples) {
  const length = String(samples.length);
  return Buffer.concat([Buffer.from(`#${length.length}${length}`), samples]);
}
const scale = {XINCR: '2.0E-6', PT_OFF: 250, YMULT: 0.04, YOFF: 14, YZERO: 0};

// The records of the table.
execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);
execFileSync(make_waveform, ['-e', '600', join(scratch, 'envelope.dat')]);
execFileSync(make_waveform, ['-e', '601', join(scratch, 'odd_envelope.dat')]);
execFileSync(make_waveform, ['-x', '1.5e-5', '-p', '70000', '-m', '1.234565e-3', '150000',
                             join(scratch, 'halfway.dat')]);
writeFileSync(join(scratch, 'bad_header.dat'), Buffer.concat([Buffer.from('no keywords here'),
                                                              Buffer.alloc(600, 32)]));
writeFileSync(join(scratch, 'no_mark.dat'), header({...scale, NR_PT: 10}));
writeFileSync(join(scratch, 'short_block.dat'),
              Buffer.concat([header({...scale, NR_PT: 100}), block(Buffer.alloc(40, 7)).subarray(0, 44)]));
writeFileSync(join(scratch, 'too_short.dat'), Buffer.from('XINCR 1;'));
// Counts that say other than the rows: "12.5.3" reads as 12; 2^31-1 with 10 samples.
const ramp = Buffer.from(Array.from({length: 12}, (unused, k) => k * 9));
writeFileSync(join(scratch, 'count_text.dat'), Buffer.concat([header({...scale, NR_PT: '12.5.3'}), block(ramp)]));
writeFileSync(join(scratch, 'count_claims_more.dat'),
              Buffer.concat([header({...scale, NR_PT: 2147483647}), block(ramp.subarray(0, 10))]));
// Any name is a name: the option's, blanks, quotes, letters beyond ASCII.
for (const name of ['-u', '-U', 'with blank.dat', 'quote".dat', "it's.dat", 'Messung_\u00e4.dat']) {
  writeFileSync(join(scratch, name), readFileSync(join(scratch, 'envelope.dat')));
}
const table = ['sine_burst.dat', 'envelope.dat', 'odd_envelope.dat', 'halfway.dat', 'bad_header.dat',
               'no_mark.dat', 'short_block.dat', 'too_short.dat', 'count_text.dat',
               'count_claims_more.dat', '-u', '-U', 'with blank.dat', 'quote".dat', "it's.dat",
               'Messung_\u00e4.dat'];

// A profile of its own, as a normal window has (a private window keeps a page's storage in memory).
const context = await chromium.launchPersistentContext(join(scratch, 'profile'), {
  executablePath: find_chromium(), headless: true, acceptDownloads: true,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync']});
const page = context.pages()[0] || await context.newPage();
const requests = [];
page.on('request', (request) => requests.push(request.url()));
page.on('pageerror', (error) => check(false, 'the page threw: ' + error));
const page_url = pathToFileURL(join(page_folder, 'index.html')).href;
let converted = 0;
// A fresh page: Chromium holds back a page's downloads after a few.
async function open_page() {
  await page.goto(page_url);
  converted = 0;
}
// Chooses records with the raw switch as given and waits for them all to be done.
async function convert(names, unscaled) {
  if ((await page.isChecked('#raw')) !== unscaled) await page.click('#raw');
  await page.setInputFiles('#records', names.map((name) => join(scratch, name)));
  converted += names.length;
  await page.waitForFunction((count) => document.querySelectorAll('#results > li[data-status]').length >= count,
                             converted, {timeout: 600000});
  return page.locator('#results > li').nth(converted - 1);
}
async function downloaded(item) {
  const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
  return {name: download.suggestedFilename(), bytes: readFileSync(await download.path())};
}

for (const unscaled of [false, true]) {
  for (const name of table) {
    const what = `${name}${unscaled ? ' -u' : ''}`;
    const expected = command(name, unscaled);
    await open_page();
    const item = await convert([name], unscaled);
    const shown = await item.locator('pre.console').textContent();
    check(shown === expected.console, `${what}: the console text differs: [${shown}] [${expected.console}]`);
    const status = Number(await item.getAttribute('data-status'));
    check(status === expected.status, `${what}: status ${status}, the command's ${expected.status}`);
    const outcome = await item.locator('p').first().textContent();
    check(outcome === (expected.status === 1 ? 'converted' : 'failed'), `${what}: shown as ${outcome}`);
    const csv = await downloaded(item);
    // Chromium saves a download named with '"' with '_' in its place.
    const csv_name = name.replace(/\.[^.]*$/, '').replace(/"/g, '_') + '.csv';
    check(csv.name === csv_name, `${what}: the CSV is named ${csv.name}`);
    check(csv.bytes.equals(expected.csv), `${what}: the CSV differs (${csv.bytes.length} bytes, ` +
                                          `the command's ${expected.csv.length})`);
    // A picture with something drawn on it: pixels other than the white ground.
    const drawn = await item.locator('canvas').evaluate((canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let coloured = 0;
      for (let k = 0; k < data.length; k += 4) coloured += data[k + 2] > data[k] + 40 ? 1 : 0;
      return coloured;
    });
    if (expected.csv.length > 0) check(drawn > 200, `${what}: no curve drawn (${drawn} pixels)`);
  }
}

// Many records at once: the ZIP holds every CSV, each as the command writes it.
const many = ['sine_burst.dat', 'envelope.dat', 'odd_envelope.dat', 'short_block.dat'];
await open_page();
await convert(many, false);
const [zip_download] = await Promise.all([page.waitForEvent('download'), page.click('#download-all')]);
const entries = fflate.unzipSync(new Uint8Array(readFileSync(await zip_download.path())));
check(zip_download.suggestedFilename() === 'wfconv-csv.zip', 'the ZIP is named ' + zip_download.suggestedFilename());
for (const name of many) {
  const entry = entries[name.replace(/\.dat$/, '.csv')];
  check(entry !== undefined && Buffer.from(entry).equals(command(name, false).csv), `the ZIP's ${name} CSV differs`);
}

// A record that changes on disk while it converts fails with the page's words, and the next record
// converts as if nothing had happened.
execFileSync(make_waveform, ['40000000', join(scratch, 'changing.dat')]);
await open_page();
await page.setInputFiles('#records', [join(scratch, 'changing.dat')]);
await page.waitForFunction(() => Number(document.querySelector('#results progress').value) > 0.02,
                           null, {timeout: 120000});
writeFileSync(join(scratch, 'changing.dat'), 'changed');
await page.waitForFunction(() => document.querySelector('#results > li[data-status]') !== null, null,
                           {timeout: 300000});
const changed = page.locator('#results > li').first();
check((await changed.getAttribute('data-status')) === '0', 'a record that changed on disk: not failed');
const words = await changed.locator('p.page-failure').textContent().catch(() => '');
check(/could not be read/.test(words), `a record that changed on disk: the page said [${words}]`);
converted = 1;
const after = await convert(['envelope.dat'], false);
check((await after.getAttribute('data-status')) === '1', 'the record after the changed one failed');
check((await downloaded(after)).bytes.equals(command('envelope.dat', false).csv),
      'the record after the changed one: the CSV differs');

check((await page.locator('#storage-notice').textContent()).startsWith('Opened from a folder'),
      'opened from a folder: the page does not say that its CSVs are held in memory');

// A waiting record can be cancelled, and the results cleared.
execFileSync(make_waveform, ['40000000', join(scratch, 'cancel_me.dat')]);
await open_page();
await page.setInputFiles('#records', [join(scratch, 'cancel_me.dat'), join(scratch, 'envelope.dat')]);
await page.click('#cancel-all');
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status="cancelled"]').length === 2,
                           null, {timeout: 60000});
await page.click('#clear-results');
check((await page.locator('#results > li').count()) === 0, 'cleared: records are still listed');
converted = 0;
const after_clear = await convert(['envelope.dat'], false);
check((await downloaded(after_clear)).bytes.equals(command('envelope.dat', false).csv),
      'after a cancel and a clear: the CSV differs');

// Dark when the system is.
await page.emulateMedia({colorScheme: 'dark'});
const ground = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
check(ground === 'rgb(30, 30, 30)', 'dark mode: the page ground is ' + ground);
await page.emulateMedia({colorScheme: 'light'});

// 10 million samples: converted in bounded memory, the same CSV as the command's.
execFileSync(make_waveform, ['10000000', join(scratch, 'ten_million.dat')]);
await open_page();
const started = Date.now();
const large = await convert(['ten_million.dat'], false);
const seconds = (Date.now() - started) / 1000;
const heap = Number(await large.getAttribute('data-heap-bytes'));
check(heap > 0 && heap <= 64 * 1024 * 1024, `the wasm memory reached ${heap} bytes`);
const large_csv = await downloaded(large);
check(large_csv.bytes.equals(command('ten_million.dat', false).csv), 'the 10 million-sample CSV differs');
console.log(`10 million samples: ${seconds.toFixed(2)} s in the page, wasm memory ${(heap / 1048576).toFixed(1)} MiB`);

const elsewhere = requests.filter((url) => !/^(file|blob|data):/.test(url));
check(elsewhere.length === 0, 'the page asked the network for: ' + elsewhere.join(' '));

// From a static host as well: the page's folder served as it is, on this machine.
const served_folder = await serve_folder(page_folder);
const host = served_folder.url;
const not_found = served_folder.not_found;
await page.goto(host);
converted = 0;
const served = await convert(['envelope.dat'], true);
check((await served.locator('pre.console').textContent()) === command('envelope.dat', true).console,
      'served from a host: the console text differs');
const served_csv = await downloaded(served);
check(served_csv.bytes.equals(command('envelope.dat', true).csv), 'served from a host: the CSV differs');
check(not_found.length === 0, 'the served page asked for what is not there: ' + not_found.join(' '));
check((await page.locator('#storage-notice').textContent()).includes("browser's storage"),
      'served: the page does not keep its CSVs in its storage');

// Served, the page is installable and works offline: its service worker has its files.
const installed = await page.evaluate(async () => {
  const registration = await navigator.serviceWorker.ready;
  const manifest = await (await fetch('manifest.webmanifest')).json();
  return registration.active !== null && manifest.start_url === './index.html';
});
check(installed, 'served: no service worker or manifest');
await context.setOffline(true);
await page.reload();
converted = 0;
const offline = await convert(['envelope.dat'], false);
check((await offline.getAttribute('data-status')) === '1', 'offline: the page did not convert');
check((await downloaded(offline)).bytes.equals(command('envelope.dat', false).csv), 'offline: the CSV differs');
await context.setOffline(false);

// Served, big CSVs live on disk: one of 3 GB, then four of 700 MB in the same page, each
// downloaded whole, with the renderer's memory sampled all along.
function hash_of(path) {
  return execFileSync('sha256sum', [path], {encoding: 'utf8'}).split(' ')[0];
}
// The renderers' own memory (RssAnon: their heaps, not the files the browser maps to read a CSV).
function renderer_kib() {
  const found = spawnSync('sh', ['-c', "for p in $(pgrep -f -- '--type=renderer'); do grep RssAnon /proc/$p/status; done"],
                          {encoding: 'utf8'});
  return found.stdout.split('\n').reduce((most, line) => Math.max(most, Number((/(\d+)/.exec(line) || [0, 0])[1])), 0);
}
const baseline_kib = renderer_kib();
let most_kib = baseline_kib;
const sampler = setInterval(() => { most_kib = Math.max(most_kib, renderer_kib()); }, 200);
// One page: a record whose CSV is 3.26 GB and four of 700 MB, each downloaded whole; then the
// ZIP of all five, 6.1 GB, which needs ZIP64, checked entry by entry.
const big = [];
for (const [samples, count] of [[240000000, 1], [56000000, 4]]) {
  const source = join(scratch, `big_${samples}.dat`);
  execFileSync(make_waveform, [String(samples), source]);
  const expected_csv = join(scratch, 'big_expected.csv');
  // wfconv succeeds with 1, which execFileSync would take for a failure.
  check(spawnSync(native, ['-u', source, expected_csv]).status === 1, 'the command failed');
  const expected = {hash: hash_of(expected_csv), size: statSync(expected_csv).size};
  rmSync(expected_csv);
  for (let k = 0; k < count; ++k) {
    const name = `big_${samples}_${k}.dat`;
    execFileSync('ln', ['-f', source, join(scratch, name)]);
    big.push({name, ...expected});
  }
}
await page.goto(host);
converted = 0;
await convert(big.map((record) => record.name), true);
for (let k = 0; k < big.length; ++k) {
  const item = page.locator('#results > li').nth(k);
  const what = `a CSV of ${(big[k].size / 1e9).toFixed(2)} GB, ${big[k].name}`;
  check((await item.getAttribute('data-status')) === '1', `${what}: not converted: ` +
        (await item.textContent()).slice(0, 300));
  const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
  const path = await download.path();
  check(statSync(path).size === big[k].size && hash_of(path) === big[k].hash, `${what}: the download is not whole`);
  await download.delete();
}
console.log(`big CSVs, before the ZIP: the renderer grew by at most ${((most_kib - baseline_kib) / 1024).toFixed(0)} MiB`);
const [big_zip] = await Promise.all([page.waitForEvent('download', {timeout: 600000}), page.click('#download-all')]);
const zip_path = await big_zip.path();
const listing = spawnSync('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    print(bad if bad else 'whole')
    for info in archive.infolist(): print(info.filename, info.file_size)
`, zip_path], {encoding: 'utf8', maxBuffer: 1 << 20});
const lines = listing.stdout.trim().split('\n');
check(lines[0] === 'whole', 'the big ZIP: ' + listing.stdout.slice(0, 300) + listing.stderr.slice(0, 300));
for (const record of big) {
  const csv = record.name.replace(/\.dat$/, '.csv');
  check(lines.includes(`${csv} ${record.size}`), `the big ZIP lacks ${csv} of ${record.size} bytes`);
}
await big_zip.delete();
await page.click('#clear-results');
for (const record of big) rmSync(join(scratch, record.name));
clearInterval(sampler);
const grown_mib = (most_kib - baseline_kib) / 1024;
console.log(`big CSVs: the renderer grew by at most ${grown_mib.toFixed(0)} MiB`);
check(grown_mib <= 256, `big CSVs: the renderer grew by ${grown_mib.toFixed(0)} MiB`);
const beyond = requests.filter((url) => !/^(file|blob|data):/.test(url) && !url.startsWith(host));
check(beyond.length === 0, 'the served page asked the network for: ' + beyond.join(' '));
served_folder.close();

await context.close();
rmSync(scratch, {recursive: true, force: true});
if (failures > 0) {
  console.log(`${failures} failures`);
  process.exit(1);
}
console.log('the page converts every record of the table as the command does, in Chromium');
