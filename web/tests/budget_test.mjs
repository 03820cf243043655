// The page opened from its folder, where it holds its CSVs in memory, in a real Chromium,
// headless: a record whose CSV may take more than the page's memory budget (500 MB) is not
// converted, says so in plain words with the way that works (serving the page), and the memory of
// the launched browser's whole process tree does not grow meanwhile; a record within the budget
// converts whole, the tree growing by less than the budget; a second one that would fit alone but
// not beside the first is refused in words that say what holds the room, and converts once the
// results are cleared.
//   node budget_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync, spawnSync} from 'node:child_process';
import {rmSync, statSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, launched_processes, make_scratch, open_profile, own_kib} from './browser.mjs';

const [page_folder, native, make_waveform] = process.argv.slice(2);
const scratch = make_scratch('budget');
const BUDGET = 500e6;

// The memory of this test's process tree but itself (the browser it launched and every process
// of that browser): the sum of their own pages (RssAnon: heaps, not mapped files), in bytes.
function browser_tree_bytes() {
  return launched_processes().reduce((sum, entry) => sum + 1024 * own_kib(entry.pid), 0);
}
// Samples the tree's memory every 100 ms from now on; stop() gives the most it held.
function sample_memory() {
  let most = browser_tree_bytes();
  const timer = setInterval(() => { most = Math.max(most, browser_tree_bytes()); }, 100);
  return {stop: () => { clearInterval(timer); return Math.max(most, browser_tree_bytes()); }};
}

const hash_of = (path) => execFileSync('sha256sum', [path], {encoding: 'utf8'}).split(' ')[0];
// The most a scaled CSV of these records may take, as the page reckons it: 21 bytes a row. 24
// million samples: more than the budget; 14 million: within it (294 MB); 15 million: within it
// alone (315 MB), but not beside the CSV of 14 million (about 205 MB).
execFileSync(make_waveform, ['24000000', join(scratch, 'over.dat')]);
execFileSync(make_waveform, ['14000000', join(scratch, 'within.dat')]);
execFileSync(make_waveform, ['15000000', join(scratch, 'within_too.dat')]);
check(spawnSync(native, [join(scratch, 'within.dat'), join(scratch, 'within.csv')]).status === 1, 'the command failed');
const within = {size: statSync(join(scratch, 'within.csv')).size, hash: hash_of(join(scratch, 'within.csv'))};
rmSync(join(scratch, 'within.csv'));

const {context: browser, page} = await open_profile(join(scratch, 'profile'));
await page.goto(pathToFileURL(join(page_folder, 'index.html')).href);
await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
const notice = await page.locator('#storage-notice').textContent();
check(notice.includes('500 MB of CSVs at most'), 'the notice does not state the budget: ' + notice);
let done = 0;
async function convert(name) {
  await page.setInputFiles('#records', [join(scratch, name)]);
  done += 1;
  await page.waitForFunction((count) => document.querySelectorAll('#results > li[data-status]').length >= count,
                             done, {timeout: 300000});
  return page.locator('#results > li').nth(done - 1);
}
const words_of = async (item) => (await item.locator('p.page-failure').allTextContents()).join(' ');

// Over the budget: refused before converting, in words, nothing offered, no memory taken.
const before_over = browser_tree_bytes();
const over_memory = sample_memory();
const over = await convert('over.dat');
const over_grew = over_memory.stop() - before_over;
const over_words = await words_of(over);
console.log(`over the budget: the page said [${over_words}]; the browser grew by ${(over_grew / 1e6).toFixed(0)} MB`);
check((await over.getAttribute('data-status')) === '0' && (await over.locator('a.download').count()) === 0,
      'a record over the budget: converted or offered');
check(/^Not converted: its CSV may take up to \d+ MB, and opened from a folder the page holds its CSVs in memory, 500 MB at most\. Served from a web server, the page writes CSVs of any size to disk/.test(over_words),
      'a record over the budget: the words');
check(over_grew < 100e6, `a record over the budget: the browser grew by ${over_grew} bytes`);

// Within it: converted whole, the browser growing by less than the budget.
const before_within = browser_tree_bytes();
const within_memory = sample_memory();
const converted = await convert('within.dat');
const [download] = await Promise.all([page.waitForEvent('download'), converted.locator('a.download').click()]);
const path = await download.path();
const within_grew = within_memory.stop() - before_within;
console.log(`within the budget: a CSV of ${(within.size / 1e6).toFixed(0)} MB; the browser grew by at most ` +
            `${(within_grew / 1e6).toFixed(0)} MB`);
check((await converted.getAttribute('data-status')) === '1', 'a record within the budget: not converted');
check(statSync(path).size === within.size && hash_of(path) === within.hash, 'a record within the budget: the CSV differs');
await download.delete();
check(within_grew < BUDGET, `a record within the budget: the browser grew by ${within_grew} bytes`);

// A second one, which fits alone but not beside the first: refused, saying what holds the room;
// converted once the results are cleared.
const second = await convert('within_too.dat');
const second_words = await words_of(second);
check((await second.getAttribute('data-status')) === '0' &&
      /500 MB at most \(\d+ MB of it taken by the CSVs above: Clear results frees it\)/.test(second_words),
      'a record beside a held CSV: the page said ' + second_words);
await page.click('#clear-results');
done = 0;
const after_clear = await convert('within_too.dat');
check((await after_clear.getAttribute('data-status')) === '1', 'after Clear the second record did not convert');

await browser.close();
rmSync(scratch, {recursive: true, force: true});
finish('opened from a folder, the page converts within its memory budget and refuses, in words, what would not fit');
