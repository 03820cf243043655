// Where the focus goes, in a real Chromium, headless, opened from the page's folder and served,
// by keyboard alone (Tab to a control, Space or Enter on it) and by mouse: after a Cancel of the
// running record (on to the next record's Cancel, and from it to that record's download once it
// has finished), the ZIP, "Cancel the rest" and "Clear results". From the first control reached
// on, no frame of the page ever has the focus on the body.
//   node focus_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {rmSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, make_scratch, open_profile} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, , make_waveform] = process.argv.slice(2);
const scratch = make_scratch('focus');

execFileSync(make_waveform, ['20000000', join(scratch, 'long.dat')]);
execFileSync(make_waveform, ['-e', '600', join(scratch, 'envelope.dat')]);
execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);

const {context: browser, page} = await open_profile(join(scratch, 'profile'));
const host = await serve_folder(page_folder);

// The focused element in words.
const focused = () => page.evaluate(() => {
  const at = document.activeElement;
  if (at === null || at === document.body) return 'body';
  return at.getAttribute('aria-label') || at.id || at.textContent;
});
// Moves the focus with Tab alone (Shift+Tab to a control before the focused one, so that the
// focus never leaves the page past its end) until `selector` has it.
async function tab_to(selector) {
  for (let k = 0; k < 60; ++k) {
    const where = await page.evaluate((wanted) => {
      const target = document.querySelector(wanted);
      if (target === null || document.activeElement === target) return target === null ? 'none' : 'there';
      return document.activeElement.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_PRECEDING ? 'before' : 'after';
    }, selector);
    if (where === 'there') return true;
    if (where === 'none') return false;
    await page.keyboard.press(where === 'before' ? 'Shift+Tab' : 'Tab');
  }
  return false;
}
// Presses the control of `selector`: Tab to it and Space, or a click.
async function press(selector, by) {
  if (by === 'mouse') {
    await page.click(selector);
    return;
  }
  check(await tab_to(selector), `${selector} cannot be reached with Tab`);
  await page.keyboard.press(selector.startsWith('#results') ? 'Space' : 'Enter');
}
// From now on counts the frames in which the body has the focus.
const watch_body = () => page.evaluate(() => {
  window.body_frames = 0;
  const look = () => {
    if (document.activeElement === document.body || document.activeElement === null) window.body_frames += 1;
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
});
const body_frames = () => page.evaluate(() => window.body_frames);
const all_done = (count) => page.waitForFunction((wanted) =>
  document.querySelectorAll('#results > li[data-status]').length === wanted, count, {timeout: 120000});

for (const [where, url] of [['folder', pathToFileURL(join(page_folder, 'index.html')).href], ['served', host.url]]) {
  for (const by of ['keyboard', 'mouse']) {
    const what = `${where}, ${by}`;
    await page.goto(url);
    await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
    if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
    await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
    await page.setInputFiles('#records', ['long.dat', 'envelope.dat', 'sine_burst.dat'].map((name) => join(scratch, name)));
    await page.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.01, null,
                               {timeout: 60000});
    // Cancel the running record: on to the next Cancel, then, once that record is done, its download.
    await press('#results > li:first-child button.cancel', by);
    await watch_body();
    check((await focused()) === 'Cancel envelope.dat', `${what}: after a Cancel the focus is on ${await focused()}`);
    await all_done(3);
    await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
    check((await focused()) === 'Download envelope.csv',
          `${what}: once the next record was done the focus is on ${await focused()}`);

    // The ZIP of the two CSVs: the focus stays on its button.
    const [zip] = await Promise.all([page.waitForEvent('download'), press('#download-all', by)]);
    await zip.delete();
    await page.waitForFunction(() => document.getElementById('zip-state').hidden);
    check((await focused()) === 'download-all', `${what}: after the ZIP the focus is on ${await focused()}`);

    // Cancel the rest, with one record running and one waiting.
    await page.setInputFiles('#records', ['long.dat', 'envelope.dat'].map((name) => join(scratch, name)));
    await page.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.01, null,
                               {timeout: 60000});
    await press('#cancel-all', by);
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status="cancelled"]').length === 3,
                               null, {timeout: 60000});
    await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
    const after_rest = await focused();
    check(after_rest !== 'body' && after_rest !== 'cancel-all', `${what}: after Cancel the rest the focus is on ${after_rest}`);

    // Clear results.
    await press('#clear-results', by);
    await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
    await page.evaluate(() => Promise.all(Array.from(window.wfconv_converter.removals)));
    check((await focused()) === 'drop-zone', `${what}: after Clear the focus is on ${await focused()}`);
    const frames = await body_frames();
    check(frames === 0, `${what}: the body had the focus in ${frames} frames`);
  }
}

host.close();
await browser.close();
rmSync(scratch, {recursive: true, force: true});
finish('the focus goes on to the next sensible control after every action and a record finishing');
