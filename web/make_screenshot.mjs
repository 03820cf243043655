// Takes the README's pictures of the page: the shipped examples and a file that is not a record
// converted, in headless Chromium, the list folded with the first record opened; in light and in
// dark, and on a phone.
//   node make_screenshot.mjs PAGE_FOLDER EXAMPLES_FOLDER OUTPUT_PREFIX   (NODE_PATH: the npm folder)
// writes OUTPUT_PREFIX.png, OUTPUT_PREFIX_dark.png and OUTPUT_PREFIX_phone.png.
import {createRequire} from 'node:module';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {spawnSync} from 'node:child_process';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');
const [page_folder, examples, output] = process.argv.slice(2);
const executable = process.env.WFCONV_CHROMIUM ||
  spawnSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).stdout.trim();
const scratch = mkdtempSync(join(tmpdir(), 'wfconv-shot-'));
writeFileSync(join(scratch, 'notes.txt'), 'not a record');
const browser = await chromium.launch({executablePath: executable, headless: true,
                                       args: ['--disable-background-networking']});
for (const [suffix, options, scheme] of [['', {viewport: {width: 1000, height: 900}}, 'light'],
                                         ['_dark', {viewport: {width: 1000, height: 900}}, 'dark'],
                                         ['_phone', {viewport: {width: 390, height: 844}, deviceScaleFactor: 2,
                                                     isMobile: true, hasTouch: true}, 'light']]) {
  const page = await browser.newPage({...options, colorScheme: scheme});
  await page.goto(pathToFileURL(join(page_folder, 'index.html')).href);
  await page.setInputFiles('#records', [join(examples, 'sine_burst.dat'), join(examples, 'envelope.dat'),
                                        join(scratch, 'notes.txt')]);
  await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length >= 3);
  await page.locator('#results > li').first().locator('details.more > summary').click();
  await page.screenshot({path: `${output}${suffix}.png`, fullPage: true});
  await page.close();
}
await browser.close();
rmSync(scratch, {recursive: true, force: true});
