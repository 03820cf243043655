// A day's batch on the page, in a real Chromium, headless, opened from its folder: 500 small
// records at once, one in ten of them not a record. All are converted; the summary counts them;
// each finished record is folded to its line (name, outcome, download and size, or a failure's
// message line), its console and
// picture opened on demand, the picture then drawn; the page stays under two screens tall, the
// list scrolling in a box of its own; the filter shows the failed records and only them.
//   node list_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {mkdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, launch_browser, make_scratch} from './browser.mjs';

const [page_folder, , make_waveform] = process.argv.slice(2);
const scratch = make_scratch('list');
const RECORDS = 500;

execFileSync(make_waveform, ['2000', join(scratch, 'sample.dat')]);
const record = readFileSync(join(scratch, 'sample.dat'));
mkdirSync(join(scratch, 'batch'));
const names = [];
const failing = new Set();
for (let k = 0; k < RECORDS; ++k) {
  const name = `record_${String(k).padStart(3, '0')}.dat`;
  const bad = k % 10 === 7;
  if (bad) failing.add(name);
  writeFileSync(join(scratch, 'batch', name), bad ? Buffer.from('not a record') : record);
  names.push(name);
}

const browser = await launch_browser();
const page = await browser.newPage({viewport: {width: 1280, height: 800}});
page.on('pageerror', (error) => check(false, 'the page threw: ' + error));
await page.goto(pathToFileURL(join(page_folder, 'index.html')).href);
const started = Date.now();
await page.setInputFiles('#records', names.map((name) => join(scratch, 'batch', name)));
await page.waitForFunction((count) => document.querySelectorAll('#results > li[data-status]').length === count,
                           RECORDS, {timeout: 300000});
console.log(`${RECORDS} records converted in ${((Date.now() - started) / 1000).toFixed(1)} s`);

const summary = await page.locator('#summary').textContent();
check(summary === `${RECORDS} of ${RECORDS} records done: ${RECORDS - failing.size} converted, ${failing.size} failed.`,
      'the summary says ' + summary);
const folded = await page.evaluate(() => Array.from(document.querySelectorAll('#results > li'), (item) => ({
  open: item.querySelector('details.more').open,
  line: item.querySelector('.line').getBoundingClientRect().height,
  state: item.dataset.state,
  name: item.querySelector('h3').textContent,
  offered: item.querySelector('.line a.download') !== null,
  size: item.querySelector('.line .size')?.textContent || '',
  message: item.querySelector('.line .message-line')?.textContent || ''})));
check(folded.every((item) => !item.open), `${folded.filter((item) => item.open).length} records are not folded`);
const line_height = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('#results h3')).lineHeight) ||
                                              1.2 * parseFloat(getComputedStyle(document.querySelector('#results h3')).fontSize));
check(folded.every((item) => item.line < 2 * line_height), 'a folded record takes more than one line: ' +
      JSON.stringify(folded.find((item) => item.line >= 2 * line_height)));
check(folded.every((item) => item.state === (failing.has(item.name) ? 'failed' : 'converted')),
      'a record is shown in the wrong state');
check(folded.every((item) => failing.has(item.name) || (item.offered && /^ \(\d+ kB\)$/.test(item.size))),
      'a converted record offers no download with its size on its line');

check(folded.every((item) => item.message === (failing.has(item.name) ? '*** Error - Unable to read header from input file.' : '')),
      "a failed record's line does not give its message line");

const height = await page.evaluate(() => document.documentElement.scrollHeight / innerHeight);
console.log(`the page is ${height.toFixed(2)} screens tall with ${RECORDS} records`);
check(height < 2, `the page is ${height.toFixed(2)} screens tall`);

// Opened on demand: its console and its picture, drawn.
const opened = page.locator('#results > li').nth(3);
await opened.locator('details.more > summary').click();
const drawn = await opened.locator('canvas').evaluate((canvas) => {
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let coloured = 0;
  for (let k = 0; k < data.length; k += 4) coloured += data[k + 2] > data[k] + 40 ? 1 : 0;
  return {coloured, width: canvas.getBoundingClientRect().width};
});
check(drawn.width > 300 && drawn.coloured > 200, `an opened record's picture: ${JSON.stringify(drawn)}`);
// Its console, the banner alone once the long-record notice is left out, in its fold.
check(await opened.locator('details.more > details.banner > summary').isVisible(), "an opened record's console is not shown");

// Only the failed ones.
await page.check('#only-failed');
const shown = await page.evaluate(() => Array.from(document.querySelectorAll('#results > li'))
  .filter((item) => item.getClientRects().length > 0).map((item) => item.querySelector('h3').textContent));
check(shown.length === failing.size && shown.every((name) => failing.has(name)),
      `the filter shows ${shown.length} records, ${shown.filter((name) => !failing.has(name)).length} not failed`);
await page.uncheck('#only-failed');
const all_shown = await page.evaluate(() => Array.from(document.querySelectorAll('#results > li'))
  .filter((item) => item.getClientRects().length > 0).length);
check(all_shown === RECORDS, `without the filter ${all_shown} records are shown`);

await browser.close();
rmSync(scratch, {recursive: true, force: true});
finish(`${RECORDS} records: converted, folded, counted, filtered, the page under two screens tall`);
