// The page's words and controls, in a real Chromium, headless, served: one way to choose records
// (the drop zone; the file input is not shown); the states named alike; cancelled apart from
// failed in colour, light and dark; "Cancel all"; the ZIP button's reason when it is off; a
// running record's percentage, size and, on a long one, time left; the picture's axes named with
// their units, scaled and raw; the banner's fold named in plain words; the command's console
// without its long-record notice once the record is done.
//   node words_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {check, command_notice, finish, make_scratch, open_profile, run_command} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, native, make_waveform] = process.argv.slice(2);
const scratch = make_scratch('words');

// Long enough to be running still a while after its time left is first shown (on a fast machine,
// a third of it after a second).
execFileSync(make_waveform, ['200000000', join(scratch, 'long.dat')]);
execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);
writeFileSync(join(scratch, 'bad.dat'), 'not a record');
// The command's long-record notice, which its console of sine_burst holds.
const notice = command_notice(native, make_waveform, scratch);
const long_console = run_command(native, scratch, 'sine_burst.dat').console;
check(/while/.test(notice) && long_console.includes(notice),
      `the command's console of a long record holds no notice: ${JSON.stringify(long_console)}`);

const {context: browser, page} = await open_profile(join(scratch, 'profile'));
const host = await serve_folder(page_folder);
// Every text the page draws on a canvas, kept in window.drawn_texts.
await page.addInitScript(() => {
  window.drawn_texts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    window.drawn_texts.push(String(text));
    return fill.call(this, text, ...rest);
  };
});
async function open_page() {
  await page.goto(host.url);
  await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
  if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
  await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
}
const words_of = (item) => item.locator('p.outcome').textContent();

// One way to choose: the drop zone, which opens the picker.
await open_page();
check(!(await page.isVisible('#records')), 'the file input is shown beside the drop zone');
check(!(await page.locator('body').innerText()).includes('No file chosen'), 'the page says "No file chosen"');
const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#drop-zone')]);
check(chooser.isMultiple(), 'the drop zone opens a picker of one record only');
await chooser.setFiles([join(scratch, 'sine_burst.dat')]);
await page.waitForSelector('#results > li[data-status]');
check((await page.locator('#cancel-all').textContent()) === 'Cancel all', 'the button to cancel every record is named ' +
      await page.locator('#cancel-all').textContent());
// One CSV: the ZIP is off, and says why.
check(await page.isDisabled('#download-all'), 'the ZIP is offered for one CSV');
check(/two converted CSVs/.test(await page.locator('#zip-reason').textContent()),
      'the ZIP off for one CSV says: ' + await page.locator('#zip-reason').textContent());
check((await page.locator('#download-all').getAttribute('aria-describedby')) === 'zip-reason',
      'the ZIP button is not described by its reason');
// A record alone shows its picture, its axes named with their units; its banner is folded as
// the converter's version.
const drawn = await page.evaluate(() => window.drawn_texts);
check(drawn.includes('time (s)') && drawn.includes('voltage (V)'), 'the scaled picture names its axes: ' + drawn);
check((await page.locator('details.banner > summary').textContent()) === 'Converter version',
      'the banner is folded as ' + await page.locator('details.banner > summary').textContent());
// The command's console as the command's, without the notice once the record is done; the
// record keeps it whole. Drawn anew after a reload, it is shown without it too.
const shown_console = () => page.evaluate(() =>
  Array.from(document.querySelectorAll('#results > li pre.console'), (pre) => pre.textContent).join(''));
const expected_console = long_console.replace(notice, '');
check((await shown_console()) === expected_console, 'the finished record shows its console as ' +
      JSON.stringify(await shown_console()));
check((await page.evaluate(() => window.wfconv_converter.records[0].console)) === long_console,
      'the record keeps its console as ' + JSON.stringify(await page.evaluate(() => window.wfconv_converter.records[0].console)));
await page.reload();
await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
await page.waitForFunction((expected) => Array.from(document.querySelectorAll('#results > li pre.console'),
  (pre) => pre.textContent).join('') === expected, expected_console, {timeout: 10000}).catch(() => {});
check((await shown_console()) === expected_console, 'listed again, the record shows its console as ' +
      JSON.stringify(await shown_console()));
await open_page();
await page.evaluate(() => { window.drawn_texts = []; });
await page.click('#raw');
await page.setInputFiles('#records', [join(scratch, 'sine_burst.dat')]);
await page.waitForSelector('#results > li[data-status]');
const drawn_raw = await page.evaluate(() => window.drawn_texts);
check(drawn_raw.includes('sample index') && drawn_raw.includes('raw value'), 'the raw picture names its axes: ' + drawn_raw);
await page.click('#raw');

// Every state in words of one form; a running record's figure and, once it has run a while,
// its time left.
await open_page();
await page.setInputFiles('#records', ['long.dat', 'sine_burst.dat', 'bad.dat'].map((name) => join(scratch, name)));
const items = page.locator('#results > li');
await page.waitForFunction(() => document.querySelector('#results .left')?.textContent !== '', null, {timeout: 60000});
const running = {state: await words_of(items.nth(0)), waiting: await words_of(items.nth(1)),
                 figure: await items.nth(0).locator('.figure').textContent(),
                 left: await items.nth(0).locator('.left').textContent()};
console.log('a long record running: ' + JSON.stringify(running));
check(running.state === 'converting' && running.waiting === 'waiting', 'running and waiting named ' +
      JSON.stringify(running));
check(/^\d+% · \d+(\.\d+)? (MB|GB)$/.test(running.figure), 'a running record says how far as ' + running.figure);
check(/^about \d+ (s|min) left$/.test(running.left), 'a long record says its time left as ' + running.left);
await items.nth(0).locator('button.cancel').click();
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 3, null,
                           {timeout: 60000});
// Once what the cancelled one wrote is removed.
await page.waitForFunction(() => !document.body.textContent.includes('removing what it wrote'), null, {timeout: 60000});
const finished = [await words_of(items.nth(0)), await words_of(items.nth(1)), await words_of(items.nth(2))];
check(JSON.stringify(finished) === JSON.stringify(['cancelled', 'converted', 'failed']), 'finished named ' + finished);
for (const scheme of ['light', 'dark']) {
  await page.emulateMedia({colorScheme: scheme});
  const colours = await page.evaluate(() => ['cancelled', 'failed'].map((state) =>
    getComputedStyle(document.querySelector(`#results .outcome-${state}`)).color));
  check(colours[0] !== colours[1], `${scheme}: cancelled has the colour of failed (${colours[0]})`);
}

host.close();
await browser.close();
rmSync(scratch, {recursive: true, force: true});
finish("the page's words and controls say what they are, alike");
