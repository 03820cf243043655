// The page in a real Chromium, headless.
// Opened from its folder as a file: for a table of records (every layout, a bad header, no "#", a
// short sample block, an odd envelope count, counts that say other than the rows, names such as
// "-u", ".hidden" or with blanks, quotes and letters beyond ASCII) the CSV it downloads and the
// console text it shows equal those of the command, byte for byte; a failed record offers a CSV
// only where the command leaves rows, and says it is partial; the picture is drawn, dark in dark
// mode, an envelope's as the band between each pair's values; many records at once give a ZIP of
// every CSV, CSVs of one name under names of their own; CSVs of more than 1.5 GB together are
// refused for the ZIP made in memory, and 1.5 GB is not; a record that changes on disk while it
// converts fails in the page's words and the next one converts; one that goes away before its
// turn gets the command's can't-open message and nothing to download; waiting and running
// records can be cancelled, counted apart, and the results cleared, focus staying on a control;
// long names wrap, on a phone too; the console is quiet; a record of 10 million samples converts
// with the wasm memory under 64 MiB; nothing goes over the network.
// Served from a host: the page asks for nothing that is not there, keeps its CSVs in its storage,
// works offline; then, in a profile of its own whose storage quota is small (QUOTA_MB), so that
// the limits bite at hundreds of MB: a big CSV downloads whole while the page's renderer (this
// browser's, found in its process tree) stays bounded; a ZIP that runs out of room leaves every
// CSV whole and removes only its own bytes; one that would not fit is refused; one ZIP is kept at
// most; a CSV the browser removed says so; a record bigger than the room fails in words that blame
// the room; cancelling, cancelling and clearing, and reloading during a conversion leave nothing
// in the storage; Cancel, "Cancel the rest" and Clear stop the CSV's bytes at the click (the
// stored size the same right after it and 100 ms, 500 ms, 1 s later), and the bar says how far, in
// a share of the rows and a size; a cancel at once after the choice converts nothing.
//   node page_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdirSync, readFileSync, rmSync, writeFileSync, statSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {createRequire} from 'node:module';
import {check, command_notice, finish, header, launch_browser, launched_processes, make_scratch, open_profile, own_kib, run_command,
        scale} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const require = createRequire(import.meta.url);
const fflate = require('fflate');

const [page_folder, native, make_waveform] = process.argv.slice(2);
const scratch = make_scratch('page');
// WFCONV_PAGE_SCALE=N (1 unless given) makes the small quota and the big record N times larger, to
// run the same cases by hand at a size beyond 2 GiB (N = 8 takes about 10 GB of scratch).
const SCALE = Number(process.env.WFCONV_PAGE_SCALE || 1);
const QUOTA_MB = 500 * SCALE;
// Beside the usual switches: no QUIC and no sync, so that the requests seen are the page's own.
const browser_args = ['--disable-quic', '--disable-sync'];

// The command's CSV and console for a record, run in the record's folder as a user would (with
// "./" before the name, so that a record named "-u" is a name; `plain` runs it without).
const command = (name, unscaled, csv_name, plain) =>
  run_command(native, scratch, name, {unscaled, csv: csv_name || 'expected.csv', plain});

function block(samples) {
  const length = String(samples.length);
  return Buffer.concat([Buffer.from(`#${length.length}${length}`), samples]);
}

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
// Any name is a name: the option's, a leading dot, blanks, quotes, letters beyond ASCII.
for (const name of ['-u', '-U', '.hidden', 'with blank.dat', 'quote".dat', "it's.dat", 'Messung_\u00e4.dat']) {
  writeFileSync(join(scratch, name), readFileSync(join(scratch, 'envelope.dat')));
}
// Each record and the name the page gives its CSV, as the drop program names it (Chromium then
// saves a download named with '"' with '_' in its place, and without a leading dot).
const table = [['sine_burst.dat', 'sine_burst.csv'], ['envelope.dat', 'envelope.csv'],
               ['odd_envelope.dat', 'odd_envelope.csv'], ['halfway.dat', 'halfway.csv'],
               ['bad_header.dat', 'bad_header.csv'], ['no_mark.dat', 'no_mark.csv'],
               ['short_block.dat', 'short_block.csv'], ['too_short.dat', 'too_short.csv'],
               ['count_text.dat', 'count_text.csv'], ['count_claims_more.dat', 'count_claims_more.csv'],
               ['-u', '-u.csv'], ['-U', '-U.csv'], ['.hidden', '.hidden.csv'],
               ['with blank.dat', 'with blank.csv'], ['quote".dat', 'quote".csv'], ["it's.dat", "it's.csv"],
               ['Messung_\u00e4.dat', 'Messung_\u00e4.csv']];

// The process tree of the browser this test launched: its renderers' own memory (RssAnon: their
// heaps, not the files the browser maps to read a CSV), the largest, in KiB. Other browsers on
// the machine are not in the tree.
function renderer_kib() {
  return launched_processes().filter((entry) => entry.args.includes('--type=renderer'))
    .reduce((most, entry) => Math.max(most, own_kib(entry.pid)), 0);
}

// A profile of its own, as a normal window has (a private window keeps a page's storage in memory).
const {context, page} = await open_profile(join(scratch, 'profile'), browser_args);
const requests = [];
const console_errors = [];
page.on('request', (request) => requests.push(request.url()));
page.on('console', (message) => {
  if (message.type() === 'error' || message.type() === 'warning') console_errors.push(message.text());
});
const page_url = pathToFileURL(join(page_folder, 'index.html')).href;
// A fresh page: Chromium holds back a page's downloads after a few.
async function open_page(url) {
  await page.goto(url || page_url);
  main.done = 0;
}
// Choosing records on a page `on`: convert(names, unscaled) chooses them with the raw switch as
// given and waits until all `done` records of the page are done; gives the last one.
function chooser(on) {
  const made = {
    done: 0,
    async convert(names, unscaled) {
      if ((await on.isChecked('#raw')) !== unscaled) await on.click('#raw');
      await on.setInputFiles('#records', names.map((name) => join(scratch, name)));
      made.done += names.length;
      await on.waitForFunction((count) => document.querySelectorAll('#results > li[data-status]').length >= count,
                               made.done, {timeout: 600000});
      return on.locator('#results > li').nth(made.done - 1);
    },
  };
  return made;
}
const main = chooser(page);
const convert = main.convert;
async function downloaded(item) {
  const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
  const bytes = readFileSync(await download.path());
  await download.delete();
  return {name: download.suggestedFilename(), bytes};
}
// The console text a record shows: the folded banner, then the rest.
async function shown_console(item) {
  return (await item.locator('pre.console').allTextContents()).join('');
}
// The command's console as a finished record shows it: without the long-record notice.
const long_run_notice = command_notice(native, make_waveform, scratch);
check(long_run_notice !== '', 'the command prints no notice for a long record');
const as_shown = (text) => text.replace(long_run_notice, '');
const coloured_pixels = (item) => item.locator('canvas').evaluate((canvas) => {
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let coloured = 0;
  for (let k = 0; k < data.length; k += 4) coloured += data[k + 2] > data[k] + 40 ? 1 : 0;
  return coloured;
});

for (const unscaled of [false, true]) {
  for (const [name, csv_name] of table) {
    const what = `${name}${unscaled ? ' -u' : ''}`;
    const expected = command(name, unscaled);
    await open_page();
    const item = await convert([name], unscaled);
    const shown = await shown_console(item);
    check(shown === as_shown(expected.console), `${what}: the console text differs: [${shown}] [${expected.console}]`);
    const status = Number(await item.getAttribute('data-status'));
    check(status === expected.status, `${what}: status ${status}, the command's ${expected.status}`);
    const outcome = await item.locator('p.outcome').textContent();
    check(outcome === (expected.status === 1 ? 'converted' : 'failed'), `${what}: shown as ${outcome}`);
    check((await item.locator('progress').count()) === 0, `${what}: a finished record keeps its progress bar`);
    check((await item.locator('details.banner:not([open])').count()) === 1, `${what}: the banner is not folded away`);
    const links = await item.locator('a.download').count();
    if (expected.status === 0 && expected.csv.length === 0) {
      // A failure that leaves an empty CSV offers nothing: no link, no picture.
      check(links === 0 && (await item.locator('canvas').count()) === 0,
            `${what}: a failed record offers an empty CSV or a picture`);
      continue;
    }
    const partial = (await item.locator('.partial').count()) > 0;
    check(partial === (expected.status === 0), `${what}: partial said ${partial}, status ${expected.status}`);
    const offered_name = await item.locator('a.download').getAttribute('download');
    check(offered_name === csv_name, `${what}: the CSV is named ${offered_name}, not ${csv_name}`);
    const csv = await downloaded(item);
    check(csv.bytes.equals(expected.csv), `${what}: the CSV differs (${csv.bytes.length} bytes, ` +
                                          `the command's ${expected.csv.length})`);
    // A picture with something drawn on it: pixels other than the ground.
    const drawn = await coloured_pixels(item);
    check(drawn > 200, `${what}: no curve drawn (${drawn} pixels)`);
  }
}

// Many records at once: the ZIP holds every converted CSV, each as the command writes it.
const many = ['sine_burst.dat', 'envelope.dat', 'odd_envelope.dat', 'halfway.dat'];
await open_page();
await convert(many, false);
const [zip_download] = await Promise.all([page.waitForEvent('download'), page.click('#download-all')]);
const entries = fflate.unzipSync(new Uint8Array(readFileSync(await zip_download.path())));
check(zip_download.suggestedFilename() === 'wfconv-csv.zip', 'the ZIP is named ' + zip_download.suggestedFilename());
for (const name of many) {
  const entry = entries[name.replace(/\.dat$/, '.csv')];
  check(entry !== undefined && Buffer.from(entry).equals(command(name, false).csv), `the ZIP's ${name} CSV differs`);
}
const focused = () => page.evaluate(() => document.activeElement === document.body ? 'body' :
  document.activeElement.id || document.activeElement.className || document.activeElement.tagName);
check((await focused()) !== 'body', 'after the ZIP the focus went to the top of the page');

// Records whose CSVs share a name (the same record chosen twice, records of one name from two
// folders): the ZIP holds every CSV, in the order chosen, the second of a name and after with
// "-2", "-3" before its ".csv", and a record whose own CSV name is one given so, further on.
const zip_names = (bytes) => {
  const names = [];
  const files = fflate.unzipSync(bytes, {filter: (file) => { names.push(file.name); return true; }});
  return {names, files};
};
for (const folder of ['one', 'two']) mkdirSync(join(scratch, folder));
writeFileSync(join(scratch, 'one', 'same.dat'), readFileSync(join(scratch, 'sine_burst.dat')));
writeFileSync(join(scratch, 'two', 'same.dat'), readFileSync(join(scratch, 'odd_envelope.dat')));
writeFileSync(join(scratch, 'same-2.dat'), readFileSync(join(scratch, 'count_text.dat')));
const alike = [['envelope.dat', 'envelope.csv'], ['envelope.dat', 'envelope-2.csv'], ['one/same.dat', 'same.csv'],
               ['two/same.dat', 'same-2.csv'], ['same-2.dat', 'same-2-2.csv'], ['envelope.dat', 'envelope-3.csv']];
await open_page();
await convert(alike.map(([name]) => name), false);
// A ZIP that could not be made says so instead of downloading.
const [alike_zip] = await Promise.all([Promise.race([
  page.waitForEvent('download').then(async (download) => {
    const made = zip_names(new Uint8Array(readFileSync(await download.path())));
    await download.delete();
    return made;
  }, () => ({names: ['no download'], files: {}})),
  page.waitForFunction(() => document.getElementById('zip-failure').textContent !== '', null, {timeout: 60000})
    .then(async () => ({names: [await page.locator('#zip-failure').textContent()], files: {}}),
          () => ({names: ['no download'], files: {}})),
]), page.click('#download-all')]);
check(JSON.stringify(alike_zip.names) === JSON.stringify(alike.map(([, csv_name]) => csv_name)),
      'CSVs of one name: the ZIP holds ' + JSON.stringify(alike_zip.names));
for (const [name, csv_name] of alike) {
  const entry = alike_zip.files[csv_name];
  check(entry !== undefined && Buffer.from(entry).equals(command(name, false).csv),
        `CSVs of one name: the ZIP's ${csv_name} is not the CSV of ${name}`);
}

// An envelope's picture is the band between each pair's two values. The record: 200 pairs of
// -100 and 100, then 200 of -20 and 20. Where the band is, the canvas has the band's colour:
// found across the plot's whole width, it gives the plot's place; in the first half it fills the
// plot from top to bottom, in the second half only its middle fifth.
const wide_then_narrow = [];
for (let k = 0; k < 400; ++k) wide_then_narrow.push(k < 200 ? -100 & 0xff : -20 & 0xff, k < 200 ? 100 : 20);
writeFileSync(join(scratch, 'band.dat'), Buffer.concat([header({MODE: 'Envelope', ...scale, NR_PT: 800}),
                                                        block(Buffer.from(wide_then_narrow))]));
for (const unscaled of [false, true]) {
  const what = `an envelope's picture${unscaled ? ' -u' : ''}`;
  await open_page();
  const item = await convert(['band.dat'], unscaled);
  const band = await item.locator('canvas').evaluate((canvas) => {
    const probe = document.createElement('canvas').getContext('2d');
    probe.fillStyle = getComputedStyle(canvas).getPropertyValue('--plot-band').trim();
    probe.fillRect(0, 0, 1, 1);
    const colour = probe.getImageData(0, 0, 1, 1).data;
    const {width, height} = canvas;
    const data = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const at = (x, y) => {
      const k = 4 * (Math.round(y) * width + Math.round(x));
      return Math.abs(data[k] - colour[0]) + Math.abs(data[k + 1] - colour[1]) + Math.abs(data[k + 2] - colour[2]) < 16;
    };
    const columns = [];
    for (let x = 0; x < width; ++x) {
      for (let y = 0; y < height; ++y) {
        if (at(x, y)) {
          columns.push(x);
          break;
        }
      }
    }
    if (columns.length === 0) return {found: false};
    const [left, right] = [columns[0], columns[columns.length - 1]];
    const wide_x = left + 0.25 * (right - left);
    const narrow_x = left + 0.75 * (right - left);
    const rows = [];
    for (let y = 0; y < height; ++y) if (at(wide_x, y)) rows.push(y);
    const [top, bottom] = [rows[0], rows[rows.length - 1]];
    const row = (fraction) => top + fraction * (bottom - top);
    return {found: true, width, left, right, height, top, bottom, filled: rows.length,
            wide: [0.05, 0.25, 0.5, 0.75, 0.95].map((fraction) => at(wide_x, row(fraction))),
            narrow: [0.3, 0.45, 0.5, 0.55, 0.7].map((fraction) => at(narrow_x, row(fraction)))};
  });
  check(band.found, `${what}: no band drawn`);
  if (!band.found) continue;
  check(band.right - band.left > 0.6 * band.width, `${what}: the band spans columns ${band.left} to ${band.right} ` +
        `of ${band.width}`);
  check(band.bottom - band.top > 0.5 * band.height && band.filled === band.bottom - band.top + 1,
        `${what}: where the pairs are -100 and 100 the band fills rows ${band.top} to ${band.bottom} ` +
        `(${band.filled} of them) of ${band.height}`);
  check(band.wide.every(Boolean), `${what}: the wide pairs' band at 5 to 95 % of its height: ${band.wide}`);
  check(JSON.stringify(band.narrow) === JSON.stringify([false, true, true, true, false]),
        `${what}: the narrow pairs' band at 30, 45, 50, 55, 70 % of the wide one's height: ${band.narrow}`);
}

// Opened from a folder, the ZIP is made in memory: CSVs of more than 1.5 GB together are refused
// in words before it starts, and the CSVs stay offered; 1.5 GB exactly is taken (the ZIP under
// way is cancelled: 1.5 GB is not kept in memory for a test). The two CSVs, each under the
// limit, are Blobs made of many references to one small Blob, which hold no bytes of their own.
await open_page();
await convert(['envelope.dat', 'sine_burst.dat'], false);
let limit_download = false;
const note_limit_download = () => { limit_download = true; };
page.on('download', note_limit_download);
for (const [total, refused] of [[1.5e9 + 1, true], [1.5e9, false]]) {
  const what = `a ZIP in memory of CSVs of ${total} bytes`;
  await page.evaluate((size) => {
    const piece = new Blob([new Uint8Array(1 << 20).fill(48)]);
    const made = (bytes) => new Blob(new Array(Math.ceil(bytes / piece.size)).fill(piece)).slice(0, bytes);
    const [first, second] = window.wfconv_converter.records;
    window.wfconv_converter.move(first, 'converted', {csv: made(Math.floor(size / 2))});
    window.wfconv_converter.move(second, 'converted', {csv: made(size - Math.floor(size / 2))});
    document.getElementById('zip-failure').textContent = '';
  }, total);
  await page.click('#download-all');
  await page.waitForFunction(() => document.getElementById('zip-failure').textContent !== '' ||
                                   Number(document.getElementById('zip-progress').value) > 0, null, {timeout: 60000});
  const started_zip = Number(await page.locator('#zip-progress').evaluate((bar) => bar.value)) > 0;
  if (started_zip) {
    await page.click('#zip-cancel');
    await page.waitForFunction(() => document.getElementById('zip-failure').textContent !== '', null,
                               {timeout: 60000});
  }
  const said = await page.locator('#zip-failure').textContent();
  if (refused) {
    check(!started_zip && /the CSVs hold 1\.50 GB, more than a ZIP made in memory can take \(1\.5 GB\)/.test(said),
          `${what}: not refused; the page said [${said}]`);
  } else {
    check(started_zip && said === 'The ZIP was cancelled.', `${what}: refused; the page said [${said}]`);
  }
  check((await page.locator('#results a.download').count()) === 2, `${what}: the CSVs are not offered`);
}
page.off('download', note_limit_download);
check(!limit_download, 'a ZIP in memory past its limit or cancelled was downloaded');

// A record that changes on disk while it converts fails with the page's words, its CSV offered as
// partial; a record that goes away before its turn gets the command's can't-open message and
// nothing to download; the next record converts as if nothing had happened.
// (20 million samples: a CSV within what the page holds in memory opened from a folder.)
execFileSync(make_waveform, ['20000000', join(scratch, 'changing.dat')]);
writeFileSync(join(scratch, 'vanishing.dat'), readFileSync(join(scratch, 'envelope.dat')));
await open_page();
await page.setInputFiles('#records', [join(scratch, 'changing.dat'), join(scratch, 'vanishing.dat')]);
await page.waitForFunction(() => Number(document.querySelector('#results progress').value) > 0.02,
                           null, {timeout: 120000});
rmSync(join(scratch, 'vanishing.dat'));
writeFileSync(join(scratch, 'changing.dat'), 'changed');
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 2, null,
                           {timeout: 300000});
const changed = page.locator('#results > li').first();
check((await changed.getAttribute('data-status')) === '0', 'a record that changed on disk: not failed');
const words = await changed.locator('p.page-failure').textContent().catch(() => '');
check(/could not be read/.test(words), `a record that changed on disk: the page said [${words}]`);
check((await changed.locator('a.download').count()) === 0 || (await changed.locator('.partial').count()) === 1,
      'a record that changed on disk: its CSV is offered without saying it is partial');
const vanished = page.locator('#results > li').nth(1);
const missing = command('vanishing.dat', false, 'vanishing.csv', true);
check((await shown_console(vanished)) === as_shown(missing.console),
      `a record gone before its turn: [${await shown_console(vanished)}], the command's [${missing.console}]`);
check((await vanished.locator('a.download').count()) === 0, 'a record gone before its turn offers a CSV');
main.done = 2;
const after = await convert(['envelope.dat'], false);
check((await after.getAttribute('data-status')) === '1', 'the record after the changed one failed');
check((await downloaded(after)).bytes.equals(command('envelope.dat', false).csv),
      'the record after the changed one: the CSV differs');

check((await page.locator('#storage-notice').textContent()).startsWith('Opened from a folder'),
      'opened from a folder: the page does not say that its CSVs are held in memory');

// Waiting and running records can be cancelled, counted apart from failures, and the results
// cleared; the focus stays on a control.
execFileSync(make_waveform, ['20000000', join(scratch, 'cancel_me.dat')]);
await open_page();
await page.setInputFiles('#records', [join(scratch, 'cancel_me.dat'), join(scratch, 'envelope.dat'),
                                      join(scratch, 'envelope.dat')]);
await page.locator('#results > li').nth(1).locator('button.cancel').click();
check((await focused()) === 'cancel', 'after a Cancel the focus is not on the next Cancel: ' + await focused());
await page.click('#cancel-all');
check((await focused()) !== 'body', 'after Cancel the rest the focus went to the top of the page');
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status="cancelled"]').length === 3,
                           null, {timeout: 60000});
const counted = await page.locator('#summary').textContent();
check(/0 converted, 0 failed, 3 cancelled/.test(counted), 'cancelled records counted as ' + counted);
await page.click('#clear-results');
check((await focused()) !== 'body', 'after Clear the focus went to the top of the page');
check((await page.locator('#results > li').count()) === 0, 'cleared: records are still listed');
main.done = 0;
const after_clear = await convert(['envelope.dat'], false);
check((await downloaded(after_clear)).bytes.equals(command('envelope.dat', false).csv),
      'after a cancel and a clear: the CSV differs');

// Dark when the system is, the picture too.
await page.emulateMedia({colorScheme: 'dark'});
const ground = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
check(ground === 'rgb(30, 30, 30)', 'dark mode: the page ground is ' + ground);
// The picture is drawn again when the page hears of the change: waited for.
const picture_dark = await page.waitForFunction(() => {
  // Read through a copy of its own, so that the picture itself is read back once at most.
  const copy = Object.assign(document.createElement('canvas'), {width: 1, height: 1});
  const context = copy.getContext('2d', {willReadFrequently: true});
  context.drawImage(document.querySelector('#results canvas'), -1, -1);
  return Array.from(context.getImageData(0, 0, 1, 1).data.slice(0, 3)).every((value) => value < 80);
}, null, {timeout: 10000, polling: 100}).then(() => true, () => false);
check(picture_dark, 'dark mode: the picture stays light');
await page.emulateMedia({colorScheme: 'light'});

// Long names wrap: the page is no wider than the window, at 1280 px and on a phone's 390 px.
const long_name = 'a'.repeat(246) + '.dat';
writeFileSync(join(scratch, long_name), readFileSync(join(scratch, 'envelope.dat')));
writeFileSync(join(scratch, 'b'.repeat(46) + '.dat'), readFileSync(join(scratch, 'envelope.dat')));
for (const [width, name] of [[1280, long_name], [390, 'b'.repeat(46) + '.dat']]) {
  await page.setViewportSize({width, height: 800});
  await open_page();
  await convert([name], true);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= width, `a long name makes the page ${wide} px wide in ${width} px`);
}
await page.setViewportSize({width: 1280, height: 800});
rmSync(join(scratch, long_name));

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
rmSync(join(scratch, 'ten_million.dat'));

const elsewhere = requests.filter((url) => !/^(file|blob|data):/.test(url));
check(elsewhere.length === 0, 'the page asked the network for: ' + elsewhere.join(' '));
check(console_errors.length === 0, 'opened from a folder, the console says: ' + console_errors.join(' | '));

// From a static host as well: the page's folder served as it is, on this machine.
const served_folder = await serve_folder(page_folder);
const host = served_folder.url;
const origin = new URL(host).origin;
const not_found = served_folder.not_found;
await open_page(host);
const served = await convert(['envelope.dat'], true);
check((await shown_console(served)) === as_shown(command('envelope.dat', true).console),
      'served from a host: the console text differs');
const served_csv = await downloaded(served);
check(served_csv.bytes.equals(command('envelope.dat', true).csv), 'served from a host: the CSV differs');
check(not_found.length === 0, 'the served page asked for what is not there: ' + not_found.join(' '));
const notice = await page.locator('#storage-notice').textContent();
check(notice.includes("browser's storage") && notice.includes('in memory in a private'),
      'served: the page does not say what its storage is: ' + notice);

// Served, the page is installable and works offline: its service worker has its files.
const installed = await page.evaluate(async () => {
  const registration = await navigator.serviceWorker.ready;
  const manifest = await (await fetch('manifest.webmanifest')).json();
  return registration.active !== null && manifest.start_url === './index.html' &&
    document.querySelector('link[rel="manifest"]') !== null;
});
check(installed, 'served: no service worker or manifest');
await context.setOffline(true);
await page.reload();
// The record converted before the reload is listed again, first.
main.done = 1;
const offline = await convert(['envelope.dat'], false);
check((await offline.getAttribute('data-status')) === '1', 'offline: the page did not convert');
check((await downloaded(offline)).bytes.equals(command('envelope.dat', false).csv), 'offline: the CSV differs');
await context.setOffline(false);
served_folder.close();
await context.close();

// Served again, in a profile whose storage quota is QUOTA_MB: the browser's estimate of the room
// still says GBs, as a real one can overstate it.
const {context: small, page: tight} = await open_profile(join(scratch, 'small-profile'), browser_args);
const small_host = await serve_folder(page_folder);
const small_origin = new URL(small_host.url).origin;
const devtools = await small.newCDPSession(tight);
await devtools.send('Storage.overrideQuotaForOrigin', {origin: small_origin, quotaSize: QUOTA_MB * 1e6});
// What the page's storage holds: each file's folder, name and size.
const stored = () => tight.evaluate(async () => {
  const found = [];
  const root = await navigator.storage.getDirectory();
  for await (const [name, handle] of root.entries()) {
    if (handle.kind !== 'directory') continue;
    for await (const [file, file_handle] of handle.entries()) {
      found.push({folder: name, name: file, size: (await file_handle.getFile()).size});
    }
    if (found.every((entry) => entry.folder !== name)) found.push({folder: name, name: '', size: 0});
  }
  return found;
});
const stored_bytes = async () => (await stored()).reduce((sum, entry) => sum + entry.size, 0);
// Waits until the converter has removed what it is removing.
// Polls an async page function until it gives true; false when it never did within `ms`.
async function until(on, predicate, ms) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((done) => setTimeout(done, 300))) {
    if (await on.evaluate(predicate).catch(() => false)) return true;
  }
  return false;
}
const settled = () => until(tight, async () => {
  await Promise.all(Array.from(window.wfconv_converter.removals));
  return !document.body.textContent.includes('removing what it wrote');
}, 90000);
const small_chooser = chooser(tight);
const convert_small = small_chooser.convert;
// A fresh page, without the records the last one left in the storage (which it lists again).
async function open_small() {
  await tight.goto(small_host.url);
  small_chooser.done = 0;
  await tight.evaluate(() => window.wfconv_converter.ready.then(() => true));
  if (await tight.isEnabled('#clear-results')) {
    await tight.click('#clear-results');
    await settled();
  }
}
const hash_of = (path) => execFileSync('sha256sum', [path], {encoding: 'utf8'}).split(' ')[0];

// A big CSV (about 3/4 of the quota) and a small one; the big one downloads whole while the
// renderer stays bounded.
execFileSync(make_waveform, [String(25000000 * SCALE), join(scratch, 'big.dat')]);
const big_expected = join(scratch, 'big_expected.csv');
check(spawnSync(native, ['-u', join(scratch, 'big.dat'), big_expected]).status === 1, 'the command failed');
const big = {hash: hash_of(big_expected), size: statSync(big_expected).size};
rmSync(big_expected);
await open_small();
const baseline_kib = renderer_kib();
let most_kib = baseline_kib;
const sampler = setInterval(() => { most_kib = Math.max(most_kib, renderer_kib()); }, 200);
await convert_small(['big.dat', 'envelope.dat'], true);
const big_item = tight.locator('#results > li').first();
const small_item = tight.locator('#results > li').nth(1);
check((await big_item.getAttribute('data-status')) === '1', 'the big CSV: not converted: ' +
      (await big_item.textContent()).slice(0, 300));
async function download_whole(item, expected, what) {
  const [download] = await Promise.all([tight.waitForEvent('download'), item.locator('a.download').click()]);
  const path = await download.path();
  check(statSync(path).size === expected.size && hash_of(path) === expected.hash, `${what}: the download is not whole`);
  await download.delete();
}
await download_whole(big_item, big, `a CSV of ${(big.size / 1e6).toFixed(0)} MB`);
clearInterval(sampler);
const grown_mib = (most_kib - baseline_kib) / 1024;
console.log(`a CSV of ${(big.size / 1e6).toFixed(0)} MB: this browser's renderer grew by at most ${grown_mib.toFixed(0)} MiB`);
check(grown_mib <= 100, `the big CSV: the renderer grew by ${grown_mib.toFixed(0)} MiB`);

// The ZIP of both needs more room than is left: it fails in words, removes its own bytes, and
// both CSVs stay whole and offered.
const before_zip = await stored_bytes();
await tight.click('#download-all');
await tight.waitForFunction(() => document.getElementById('zip-failure').textContent !== '', null, {timeout: 120000});
const zip_words = await tight.locator('#zip-failure').textContent();
check(/no room/.test(zip_words), 'a ZIP out of room: the page said ' + zip_words);
check((await stored_bytes()) === before_zip, `a ZIP out of room: the storage holds ${await stored_bytes()} ` +
      `bytes, ${before_zip} before it`);
const zip_left = (await stored()).filter((entry) => !/^csv-\d+\.(csv|json)$/.test(entry.name) && entry.name !== '');
check(zip_left.length === 0, 'a ZIP out of room left ' + JSON.stringify(zip_left));
check((await tight.locator('#results a.download').count()) === 2, 'a ZIP out of room: the CSVs are not offered');
await download_whole(big_item, big, 'the big CSV after a ZIP out of room');
const small_csv = command('envelope.dat', true).csv;
const [small_download] = await Promise.all([tight.waitForEvent('download'), small_item.locator('a.download').click()]);
check(readFileSync(await small_download.path()).equals(small_csv), 'the small CSV after a ZIP out of room differs');
await small_download.delete();

// Where the estimate says the room is not there, the ZIP is refused before it starts.
await tight.evaluate(() => {
  navigator.storage.estimate = async () => ({quota: 1e6, usage: 0});
});
await tight.click('#download-all');
await tight.waitForFunction(() => /needs/.test(document.getElementById('zip-failure').textContent), null,
                            {timeout: 60000});
check((await stored_bytes()) === before_zip, 'a refused ZIP left bytes behind');

// A CSV the browser removed (as it evicts storage under pressure) says so and offers no link.
await tight.evaluate(async () => {
  const root = await navigator.storage.getDirectory();
  for await (const [, folder] of root.entries()) await folder.removeEntry('csv-1.csv').catch(() => {});
});
let evicted_download = false;
const note_download = () => { evicted_download = true; };
tight.on('download', note_download);
await small_item.locator('a.download').click();
await tight.waitForFunction(() => document.querySelectorAll('#results > li')[1].querySelector('.gone') !== null,
                            null, {timeout: 30000});
tight.off('download', note_download);
check(!evicted_download && (await small_item.locator('a.download').count()) === 0,
      'a CSV the browser removed is still offered');
await tight.click('#clear-results');
await settled();
check((await stored_bytes()) === 0, `cleared: the storage still holds ${await stored_bytes()} bytes`);
check((await tight.locator('#summary').textContent()) === 'No record yet.', 'cleared: the summary');

// At most one ZIP is kept, however often it is made.
await open_small();
await convert_small(['envelope.dat', 'sine_burst.dat'], false);
for (let k = 0; k < 3; ++k) {
  const [download] = await Promise.all([tight.waitForEvent('download'), tight.click('#download-all')]);
  await download.delete();
}
const zips = (await stored()).filter((entry) => entry.name.endsWith('.zip'));
check(zips.length === 1, `${zips.length} ZIPs kept after three`);

// A record bigger than the room fails in words that blame the room, and leaves nothing stored.
execFileSync(make_waveform, [String(40000000 * SCALE), join(scratch, 'too_big.dat')]);
await open_small();
await convert_small(['too_big.dat'], true);
const too_big = tight.locator('#results > li').first();
const too_big_words = await too_big.locator('p.page-failure').textContent().catch(() => '');
check(/no room/.test(too_big_words) && !/private/.test(too_big_words),
      'a record bigger than the room: the page said ' + too_big_words);
check((await too_big.locator('a.download').count()) === 0, 'a record bigger than the room offers a CSV');
await settled();
check((await stored_bytes()) === 0, `a record bigger than the room left ${await stored_bytes()} bytes`);

// Cancelled at 10 %: the worker is ended and what it wrote removed, for good; then cancelled and
// cleared at once.
for (const clear of [false, true]) {
  await open_small();
  await tight.setInputFiles('#records', [join(scratch, 'too_big.dat')]);
  await tight.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.1, null,
                              {timeout: 120000});
  await tight.click('#results button.cancel');
  if (clear) await tight.click('#clear-results');
  await settled();
  const left = await stored_bytes();
  await tight.waitForTimeout(2000);
  const later = await stored_bytes();
  check(left === 0 && later === 0, `cancelled${clear ? ' and cleared' : ''}: ${left}, then ${later} bytes left`);
  if (clear) {
    check((await tight.locator('#summary').textContent()) === 'No record yet.', 'cancelled and cleared: the summary');
  }
}

// Cancel, "Cancel the rest", and Cancel with Clear at once stop the bytes at the click. The
// removal of the cancelled CSV is held back (as a slow disk would hold it), so that what was
// written stays to be seen: the storage holds right after the click (once the page has heard its
// worker stop) and 100 ms, 500 ms and 1 s after the click the same bytes, the ones the worker said
// it had written when it stopped; then the CSV is removed. Before the click the bar says how far
// the conversion is, its figure and the bar's value for assistive technology alike, follows the
// worker's reports, and its percentage is of the rows: at the stop, within a point of the rows the
// command's CSV holds in as many bytes (counted as it comes through a pipe: no file of 0.6 GB).
const too_big_rows = 40000000 * SCALE;
const rows_in_first = (bytes) => Number(execFileSync('sh', [
  '-c', '"$0" "$1" /dev/fd/3 3>&1 >/dev/null | head -c "$2" | wc -l', native, join(scratch, 'too_big.dat'),
  String(bytes)], {encoding: 'utf8'}));
const how_far_words = /^(\d+)% · (\d+(?:\.\d)?) MB$/;
for (const [way, clicks] of [['Cancel', ['#results button.cancel']], ['Cancel the rest', ['#cancel-all']],
                             ['Cancel, then Clear', ['#results button.cancel', '#clear-results']]]) {
  await open_small();
  await tight.evaluate(() => {
    const remove = FileSystemDirectoryHandle.prototype.removeEntry;
    window.removals_held = new Promise((release) => { window.release_removals = release; });
    FileSystemDirectoryHandle.prototype.removeEntry = async function (name, options) {
      if (/^csv-\d+\.csv$/.test(name)) await window.removals_held;
      return remove.call(this, name, options);
    };
  });
  await tight.setInputFiles('#records', [join(scratch, 'too_big.dat')]);
  const bar_now = () => tight.evaluate(() => {
    const bar = document.querySelector('#results progress');
    return bar && {value: bar.value, now: bar.getAttribute('aria-valuenow'), text: bar.getAttribute('aria-valuetext'),
                   figure: document.querySelector('#results .figure').textContent};
  });
  await tight.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.1, null,
                              {timeout: 120000});
  const first = await bar_now();
  await tight.waitForFunction((seen) => {
    const bar = document.querySelector('#results progress');
    return bar === null || bar.getAttribute('aria-valuetext') !== seen;
  }, first.text, {timeout: 60000});
  const shown = [first, await bar_now()];
  if (shown[1] === null) {
    check(false, `${way}: the bar said ${first.text} until the conversion ended`);
    continue;
  }
  await tight.evaluate(() => { window.record_cancelled = window.wfconv_converter.records[0]; });
  const clicked_at = Date.now();
  for (const selector of clicks) await tight.click(selector);
  const heard = tight.evaluate(async () => {
    await Promise.all(Array.from(window.wfconv_converter.stopping.values(), (stopping) => stopping.heard));
    return window.record_cancelled.stopped;
  });
  const right_after = heard.then(() => stored_bytes());
  const later = [100, 500, 1000].map((ms) => new Promise((done) => setTimeout(done, clicked_at + ms - Date.now()))
    .then(() => stored_bytes()));
  const sizes = await Promise.all([right_after, ...later]);
  const stopped = await heard;
  const shown_stop = (await tight.locator('#results .stopped').count()) === 1 ?
    await tight.locator('#results .stopped').textContent() : '(none: cleared)';
  const rows_share = stopped === null ? 0 : rows_in_first(stopped.bytes) / too_big_rows;
  console.log(`${way} at ${(100 * rows_share).toFixed(1)} % of the rows: the storage held ` +
              `${sizes.join(', ')} bytes right after the click and 100 ms, 500 ms, 1 s later; ` +
              `the worker said ${stopped?.bytes} (${(100 * stopped?.progress).toFixed(1)} %); the page: ${shown_stop}`);
  check(stopped !== null, `${way}: the worker did not say that it stopped on the cancel`);
  check(sizes.every((size) => size === stopped?.bytes) && sizes[0] > 0,
        `${way}: right after the click and 100 ms, 500 ms, 1 s later the storage held ${sizes.join(', ')} bytes, ` +
        `the worker said it stopped at ${stopped?.bytes}`);
  for (const bar of shown) {
    const words = how_far_words.exec(bar.text) || [];
    check(bar.text === bar.figure && Number(bar.now) === bar.value &&
          Number(words[1]) === Math.floor(100 * bar.value) && Number(words[2]) * 1e6 <= (stopped?.bytes ?? 0) + 5e5,
          `${way}: the bar said ${JSON.stringify(bar)}, stopped at ${stopped?.bytes} bytes`);
  }
  check(stopped !== null && Math.abs(stopped.progress - rows_share) < 0.01,
        `${way}: the bar's share ${stopped?.progress} for ${stopped?.bytes} bytes, which hold ${rows_share} ` +
        'of the rows');
  if (clicks.length === 1) {
    const said = `Stopped at ${Math.floor(100 * stopped?.progress)}% · ${(stopped?.bytes / 1e6).toFixed(0)} MB ` +
      'of its CSV.';
    check(shown_stop === said, `${way}: the cancelled record says [${shown_stop}], not [${said}]`);
  }
  await tight.evaluate(() => window.release_removals());
  await settled();
  check((await stored_bytes()) === 0, `${way}: ${await stored_bytes()} bytes left once removed`);
}

// Cancelled in the same moment it is chosen: nothing of it is converted or stored, and the next
// record converts on its own.
await open_small();
// The cancel runs in the same task as the page's own handler of the choice, after it.
await tight.evaluate(async () => {
  await window.wfconv_converter.ready;
  document.getElementById('records').addEventListener('change', () => {
    const records = window.wfconv_converter.records;
    window.wfconv_converter.cancel(records[records.length - 1]);
  }, {once: true});
});
await tight.setInputFiles('#records', [join(scratch, 'too_big.dat')]);
await tight.waitForTimeout(1000);
await settled();
const at_once = await tight.evaluate(() => window.wfconv_converter.records[0].state);
check(at_once === 'cancelled', 'cancelled at once: the record is ' + at_once);
check((await stored_bytes()) === 0, 'cancelled at once: its CSV was stored');
small_chooser.done = 1;
await convert_small(['envelope.dat'], false);
const after_at_once = tight.locator('#results > li').nth(1);
check((await after_at_once.getAttribute('data-status')) === '1' &&
      (await shown_console(after_at_once)) === as_shown(command('envelope.dat', false).console),
      'the record after one cancelled at once did not convert on its own');

// A reload during a conversion: the next page removes what the old one wrote.
await open_small();
await tight.setInputFiles('#records', [join(scratch, 'too_big.dat')]);
await tight.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.1, null,
                            {timeout: 120000});
await tight.reload();
const swept = await until(tight, async () => {
  const own = (await window.wfconv_converter.ready).name;
  const root = await navigator.storage.getDirectory();
  const others = [];
  for await (const entry of root.keys()) if (entry !== own) others.push(entry);
  return others.length === 0;
}, 90000);
check(swept, "after a reload during a conversion the old page's folder is still there");
check((await stored_bytes()) === 0, `after a reload during a conversion ${JSON.stringify(await stored())} is left`);
for (const name of ['big.dat', 'too_big.dat']) rmSync(join(scratch, name));
small_host.close();
await small.close();

// On a phone: words for a touch screen, the first result scrolled into view, labels that stay
// readable. A private window: its storage is said to be memory there.
const phone_browser = await launch_browser(browser_args);
const phone = await phone_browser.newContext({viewport: {width: 390, height: 844}, deviceScaleFactor: 3,
                                              isMobile: true, hasTouch: true});
const phone_page = await phone.newPage();
const phone_host = await serve_folder(page_folder);
await phone_page.goto(phone_host.url);
const touch_words = await phone_page.locator('#drop-zone').innerText();
check(!/Enter/.test(touch_words), 'on a phone the drop zone says ' + touch_words);
await phone_page.setInputFiles('#records', [join(scratch, 'sine_burst.dat')]);
await phone_page.waitForSelector('#results > li[data-status]');
const in_view = await phone_page.evaluate(() => {
  const box = document.querySelector('#results > li').getBoundingClientRect();
  return box.top >= 0 && box.top < innerHeight;
});
check(in_view, 'on a phone the first result is not scrolled into view');
const label_scale = await phone_page.evaluate(() => {
  const canvas = document.querySelector('#results canvas');
  return canvas.width / canvas.getBoundingClientRect().width;
});
check(label_scale > 2.5, `on a phone the picture is drawn at ${label_scale.toFixed(2)} pixels a CSS pixel`);
check((await phone_page.locator('#storage-notice').textContent()).includes('in memory in a private'),
      'a private window: the page does not say its storage may be memory');
phone_host.close();
await phone_browser.close();

rmSync(scratch, {recursive: true, force: true});
finish('the page converts as the command does, and keeps, cancels and frees its storage, in Chromium');
