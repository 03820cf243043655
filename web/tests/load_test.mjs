// How the page loads, in a real Chromium, headless, opened from its folder and served, at a
// desktop's and a phone's size: every script of the document is deferred (only the page's CSS
// holds back the first paint); zip.js is not fetched until a ZIP is asked for, and then the ZIP is
// made; nothing moves as the page loads and opens its storage (no layout shift); no record's
// console carries a label on a pre, which assistive technology may ignore.
//   node load_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {rmSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, launch_browser, make_scratch} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, , make_waveform] = process.argv.slice(2);
const scratch = make_scratch('load');

execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);
execFileSync(make_waveform, ['-e', '600', join(scratch, 'envelope.dat')]);

const browser = await launch_browser();
const host = await serve_folder(page_folder);
const sizes = [['desktop', {viewport: {width: 1280, height: 800}}],
               ['phone', {viewport: {width: 390, height: 844}, deviceScaleFactor: 3, isMobile: true, hasTouch: true}]];
for (const [where, url] of [['folder', pathToFileURL(join(page_folder, 'index.html')).href], ['served', host.url]]) {
  for (const [size, options] of sizes) {
    const what = `${where}, ${size}`;
    const context = await browser.newContext({...options, acceptDownloads: true});
    const page = await context.newPage();
    page.on('pageerror', (error) => check(false, `${what}: the page threw: ${error}`));
    const asked = [];
    page.on('request', (request) => asked.push(new URL(request.url()).pathname.split('/').pop()));
    // The layout shifts from the very start, as the browser reports them, each one: no input is
    // made before they are looked at, yet on an emulated touch screen the browser marks those of
    // the load as after an input (as Lighthouse counts them all).
    await page.addInitScript(() => {
      window.shifts = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.shifts.push(entry.value);
      }).observe({type: 'layout-shift', buffered: true});
    });
    await page.goto(url);
    await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
    // Two frames after the storage is open: whatever it changed has been laid out.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const shifts = await page.evaluate(() => window.shifts);
    check(shifts.length === 0, `${what}: the layout shifted as the page loaded: ${shifts}`);
    const scripts = await page.evaluate(() => Array.from(document.querySelectorAll('script[src]'),
                                                         (script) => ({src: script.getAttribute('src'), defer: script.defer})));
    check(scripts.length > 0 && scripts.every((script) => script.defer),
          `${what}: scripts that hold back the first paint: ${JSON.stringify(scripts.filter((script) => !script.defer))}`);
    check(!asked.includes('zip.js'), `${what}: zip.js fetched as the page loaded`);

    await page.setInputFiles('#records', [join(scratch, 'sine_burst.dat'), join(scratch, 'envelope.dat')]);
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 2, null,
                               {timeout: 60000});
    check((await page.locator('#results pre[aria-label]').count()) === 0,
          `${what}: a record's console carries a label that assistive technology may ignore`);
    check(!asked.includes('zip.js'), `${what}: zip.js fetched before a ZIP was asked for`);
    const [zip] = await Promise.all([page.waitForEvent('download', {timeout: 60000}), page.click('#download-all')]);
    check(zip.suggestedFilename() === 'wfconv-csv.zip', `${what}: the ZIP once zip.js is loaded: ${zip.suggestedFilename()}`);
    await zip.delete();
    check(asked.includes('zip.js'), `${what}: a ZIP was made without zip.js being fetched`);
    await context.close();
  }
}

host.close();
await browser.close();
rmSync(scratch, {recursive: true, force: true});
finish('the page loads with nothing but its CSS before the first paint, and nothing moves');
