// Takes the README's picture of the page: the shipped examples converted, in headless Chromium.
//   node make_screenshot.mjs PAGE_FOLDER EXAMPLES_FOLDER OUTPUT_PNG   (NODE_PATH: the npm folder)
import {createRequire} from 'node:module';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {spawnSync} from 'node:child_process';

const require = createRequire(import.meta.url);
const {chromium} = require('playwright-core');
const [page_folder, examples, output] = process.argv.slice(2);
const executable = process.env.WFCONV_CHROMIUM ||
  spawnSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).stdout.trim();
const browser = await chromium.launch({executablePath: executable, headless: true,
                                       args: ['--disable-background-networking']});
const page = await browser.newPage({viewport: {width: 1000, height: 900}});
await page.goto(pathToFileURL(join(page_folder, 'index.html')).href);
await page.setInputFiles('#records', [join(examples, 'sine_burst.dat'), join(examples, 'envelope.dat')]);
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length >= 2);
await page.screenshot({path: output, fullPage: true});
await browser.close();
