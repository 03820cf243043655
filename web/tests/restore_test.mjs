// The page served, in a real Chromium, headless: the CSVs it converted into its storage are listed
// again, whole and downloadable, after a reload and after the browser is closed and started again
// on the same profile, and those of two tabs closed, until Clear removes them, from the list and
// from the storage. Opened from
// its folder, where its CSVs are in memory, or served where the browser does not promise to keep
// its storage, the page asks before it is left with a CSV not yet downloaded, and not once each
// is; served in a persistent storage, it never asks.
//   node restore_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {readFileSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, header, make_scratch, open_profile, run_command, scale} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, native, make_waveform] = process.argv.slice(2);
const scratch = make_scratch('restore');

// The command's CSV of a record.
const command_csv = (name, unscaled) =>
  run_command(native, scratch, name, {unscaled, csv: join(scratch, 'expected.csv')}).csv;

execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);
execFileSync(make_waveform, ['-e', '600', join(scratch, 'envelope.dat')]);
// A short record, whose partial CSV is kept as well.
writeFileSync(join(scratch, 'short_block.dat'),
              Buffer.concat([header({...scale, NR_PT: 100}), Buffer.from('#3100'), Buffer.alloc(40, 7)]));
const records = [['sine_burst.dat', 'converted'], ['short_block.dat', 'failed'], ['envelope.dat', 'converted']];

const host = await serve_folder(page_folder);
const launch = () => open_profile(join(scratch, 'profile'));
let {context: browser, page} = await launch();
await page.goto(host.url);
await page.setInputFiles('#records', records.map(([name]) => join(scratch, name)));
await page.waitForFunction((count) => document.querySelectorAll('#results > li[data-status]').length === count,
                           records.length, {timeout: 60000});
// The facts are kept a moment after the record is shown.
await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));

// What the list shows of each record, and its CSV as downloaded.
async function listed(what) {
  await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
  const items = page.locator('#results > li');
  check((await items.count()) === records.length, `${what}: ${await items.count()} records listed`);
  for (let k = 0; k < Math.min(records.length, await items.count()); ++k) {
    const item = items.nth(k);
    const [name, state] = records[k];
    check((await item.locator('h3').textContent()) === name, `${what}: record ${k} is ${await item.locator('h3').textContent()}`);
    check((await item.getAttribute('data-state')) === state, `${what}: ${name} is ${await item.getAttribute('data-state')}`);
    if ((await item.locator('a.download').count()) !== 1) {
      check(false, `${what}: ${name} offers no CSV`);
      continue;
    }
    const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
    const bytes = readFileSync(await download.path());
    await download.delete();
    check(bytes.equals(command_csv(name, false)), `${what}: the CSV of ${name} differs (${bytes.length} bytes)`);
  }
  check((await page.locator('#summary').textContent()).startsWith(`${records.length} of ${records.length} records done`),
        `${what}: the summary says ${await page.locator('#summary').textContent()}`);
}
await page.reload();
await listed('after a reload');
await browser.close();
({context: browser, page} = await launch());
await page.goto(host.url);
await listed('after the browser was started again');

await page.click('#clear-results');
await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
const stored = () => page.evaluate(async () => {
  let files = 0;
  const root = await navigator.storage.getDirectory();
  for await (const [, folder] of root.entries()) {
    if (folder.kind === 'directory') for await (const unused of folder.keys()) files += 1;
  }
  return files;
});
check((await stored()) === 0, `cleared: the storage holds ${await stored()} files`);
await page.reload();
await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
check((await page.locator('#results > li').count()) === 0, 'cleared, then reloaded: records are listed again');
check((await page.locator('#summary').textContent()) === 'No record yet.', 'cleared, then reloaded: the summary');

// Two tabs, each converting a record into a storage of its own, both closed: the next page lists
// both CSVs, whole, and Clear removes every one.
const tabs = [await browser.newPage(), await browser.newPage()];
for (const [k, name] of [[0, 'sine_burst.dat'], [1, 'envelope.dat']]) {
  await tabs[k].goto(host.url);
  await tabs[k].evaluate(() => window.wfconv_converter.ready.then(() => true));
  await tabs[k].setInputFiles('#records', [join(scratch, name)]);
  await tabs[k].waitForSelector('#results > li[data-status]', {timeout: 60000});
  await tabs[k].evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
}
await page.close();
for (const tab of tabs) await tab.close();
page = await browser.newPage();
await page.goto(host.url);
await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
await page.waitForFunction(() => document.querySelectorAll('#results > li').length >= 2, null, {timeout: 30000})
  .catch(() => {});
const from_tabs = await page.locator('#results > li h3').allTextContents();
check(JSON.stringify(from_tabs.slice().sort()) === JSON.stringify(['envelope.dat', 'sine_burst.dat']),
      'after two tabs were closed, the page lists ' + JSON.stringify(from_tabs));
for (const item of await page.locator('#results > li').all()) {
  const name = await item.locator('h3').textContent();
  const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
  check(readFileSync(await download.path()).equals(command_csv(name, false)), `the CSV of ${name} from another tab differs`);
  await download.delete();
}
await page.click('#clear-results');
await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
// Once the folder the other tab left is removed.
await page.waitForFunction(async () => {
  let folders = 0;
  for await (const unused of (await navigator.storage.getDirectory()).keys()) folders += 1;
  return folders === 1;
}, null, {timeout: 30000, polling: 100}).catch(() => {});
check((await stored()) === 0, `two tabs' CSVs cleared: the storage holds ${await stored()} files`);

// Whether leaving the page at `url`, with sine_burst.dat converted there (and downloaded when
// `download` says so), asks first: which of the page's close and a leave dialog comes first.
// `storage` gives the browser's answers about keeping the page's storage, {persist, persisted}
// (those of persist() and persisted()), in place of the headless browser's own, which may be
// either.
async function asks_on_leave(url, download, storage = {persist: true, persisted: true}) {
  const leaving = await browser.newPage();
  await leaving.addInitScript(({persist, persisted}) => {
    Object.defineProperty(StorageManager.prototype, 'persist', {value: async () => persist});
    Object.defineProperty(StorageManager.prototype, 'persisted', {value: async () => persisted});
  }, storage);
  await leaving.goto(url);
  await leaving.evaluate(() => window.wfconv_converter.ready.then(() => true));
  if (await leaving.isEnabled('#clear-results')) await leaving.click('#clear-results');
  await leaving.setInputFiles('#records', [join(scratch, 'sine_burst.dat')]);
  await leaving.waitForSelector('#results > li[data-status]', {timeout: 60000});
  await leaving.click('h1');  // a page the user has not touched may be left without asking
  if (download) {
    const [file] = await Promise.all([leaving.waitForEvent('download'), leaving.locator('a.download').click()]);
    await file.delete();
  }
  const first = Promise.race([leaving.waitForEvent('dialog', {timeout: 60000}).then((dialog) => dialog),
                              leaving.waitForEvent('close', {timeout: 60000}).then(() => null)]);
  await leaving.close({runBeforeUnload: true});
  const dialog = await first;
  if (dialog === null) return false;
  const type = dialog.type();
  await dialog.accept();
  return type === 'beforeunload';
}
const from_folder = pathToFileURL(join(page_folder, 'index.html')).href;
check(await asks_on_leave(from_folder, false), 'from a folder, a CSV not downloaded: the page did not ask on leaving');
check(!(await asks_on_leave(from_folder, true)), 'from a folder, every CSV downloaded: the page asked on leaving');
check(!(await asks_on_leave(host.url, false)), 'served, persistent, a CSV not downloaded: the page asked on leaving');
// Served where the browser may empty the page's storage, as from a folder.
for (const storage of [{persist: false, persisted: false}, {persist: true, persisted: false}]) {
  const where = `served, persist() ${storage.persist}, persisted() ${storage.persisted}`;
  check(await asks_on_leave(host.url, false, storage), `${where}, a CSV not downloaded: the page did not ask on leaving`);
  check(!(await asks_on_leave(host.url, true, storage)), `${where}, every CSV downloaded: the page asked on leaving`);
}

await browser.close();
host.close();
rmSync(scratch, {recursive: true, force: true});
finish('served, the page lists its CSVs again after a reload and a restart, until they are cleared');
