// Times the page on a record of 10 million samples in headless Chromium, served from this machine,
// every layout, against the native command held to one core (its one-thread way), and says how
// large the wasm is. The page's time runs from the record handed to its worker until the CSV, the
// console text and the picture are back on the page; the command's is the whole process, its
// start included.
// Medians of RUNS runs (5 unless given); prints a Markdown table.
//   node page_bench.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM [RUNS]
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdtempSync, rmSync, statSync, readFileSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {make_scratch, open_profile} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, native, make_waveform, runs_text] = process.argv.slice(2);
const runs = Number(runs_text || 5);
const scratch = make_scratch('page-bench');
const memory = mkdtempSync('/dev/shm/wfconv-page-bench-');
execFileSync(make_waveform, ['10000000', join(scratch, 'single_10m.dat')]);
execFileSync(make_waveform, ['-e', '10000000', join(scratch, 'envelope_10m.dat')]);
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
// Served, as big records are best converted (each CSV written to the page's storage on disk), in
// a profile of its own, as a normal window has; FROM_FOLDER=1 opens it from its folder instead,
// where each CSV is held in memory.
const served = await serve_folder(page_folder);
const page_url = process.env.FROM_FOLDER ? pathToFileURL(join(page_folder, 'index.html')).href :
  served.url + 'index.html';
const {context, page} = await open_profile(join(scratch, 'profile'));

const lines = [];
const where = [];
const looks = [];
const outside = [];
for (const [record, kind] of [['single_10m.dat', 'single'], ['envelope_10m.dat', 'envelope']]) {
  for (const unscaled of [false, true]) {
    const page_times = [];
    const spent = [];
    const native_times = [];
    for (let run = 0; run < runs; ++run) {
      await page.goto(page_url);
      // Served, the page lists again the CSVs of the run before: cleared first.
      await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
      if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
      await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
      await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
      if (unscaled) await page.click('#raw');
      await page.setInputFiles('#records', [join(scratch, record)]);
      await page.waitForSelector('#results > li[data-status]', {timeout: 600000});
      // From the record handed to the worker to its CSV, console and picture back on the page.
      const item = page.locator('#results > li').first();
      page_times.push(Number(await item.getAttribute('data-seconds')));
      spent.push(JSON.parse(await item.getAttribute('data-spent')));
      const csv = join(memory, 'out.csv');
      const begin = process.hrtime.bigint();
      spawnSync('taskset', ['-c', '0', native, ...(unscaled ? ['-u'] : []), join(scratch, record), csv]);
      native_times.push(Number(process.hrtime.bigint() - begin) / 1e9);
      rmSync(csv, {force: true});
    }
    const p = median(page_times);
    const n = median(native_times);
    const layout = `${unscaled ? 'raw' : 'scaled'} ${kind}`;
    lines.push(`| ${record} | ${layout} | ${p.toFixed(3)} | ${n.toFixed(3)} | ${(p / n).toFixed(2)} |`);
    // Where the page's time goes, medians of each part in seconds: the program's run without its
    // reads, writes and picture rows (the format), the record's reads (the transfer in), the
    // CSV's writes into the storage, the picture's rows, and the page's own share outside the run.
    const part = (key) => median(spent.map((entry) => entry[key] / 1000));
    const run = part('run');
    const read = part('read');
    const write = part('write');
    const picture = part('picture');
    where.push(`| ${layout} | ${(run - read - write - picture).toFixed(3)} | ${read.toFixed(3)} | ` +
               `${write.toFixed(3)} | ${picture.toFixed(3)} | ${Math.max(0, p - run).toFixed(3)} |`);
    // Outside the run: the page's hand-over, the worker's time before and after the run, and the
    // page's check of the CSV.
    outside.push(`| ${layout} | ${part('posting').toFixed(3)} | ${part('before').toFixed(3)} | ` +
                 `${part('after').toFixed(3)} | ${part('checking').toFixed(3)} |`);
    // Inside the format: the run's looks whether the page cancelled it.
    looks.push(`${layout} ${median(spent.map((entry) => entry.looks))} looks, ${part('look').toFixed(3)} s`);
  }
}
console.log('| record | layout | page s | native, one core s | page / native |');
console.log('|---|---|---:|---:|---:|');
for (const line of lines) console.log(line);
console.log('\n| layout | format s | record read s | CSV write s | picture rows s | page, outside the run s |');
console.log('|---|---:|---:|---:|---:|---:|');
for (const line of where) console.log(line);
console.log('\n| layout | files made, record handed over s | worker before the run s | worker after it s | ' +
            'CSV checked s |');
console.log('|---|---:|---:|---:|---:|');
for (const line of outside) console.log(line);
console.log(`\nlooks for a cancel, inside the format (medians): ${looks.join('; ')}`);
const bundle = statSync(join(page_folder, 'worker-bundle.js')).size;
const wasm_js = readFileSync(join(page_folder, 'worker-bundle.js'), 'utf8');
const base64 = /data:application\/octet-stream;base64,([A-Za-z0-9+/=]+)/.exec(wasm_js);
const wasm = base64 ? Math.round(base64[1].length * 3 / 4) : 0;
console.log(`\nwasm ${(wasm / 1024).toFixed(0)} KiB (inlined as base64 in a worker bundle of ${(bundle / 1024).toFixed(0)} KiB)`);
await context.close();
served.close();
rmSync(scratch, {recursive: true, force: true});
rmSync(memory, {recursive: true, force: true});
