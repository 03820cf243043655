// Scores the page with Lighthouse, served from this machine, in the Chromium the page's tests use
// (on PATH, or WFCONV_CHROMIUM), as a phone (Lighthouse's mobile: a slow network and CPU
// simulated) and as a desktop: performance, accessibility and best practices, the medians of
// RUNS runs (3 unless given), as a Markdown table, with every audit below full marks in the
// median run named beneath it, so that what keeps a score down is there to read. A measure, not
// a test: the scores are printed, never judged.
//   NODE_PATH=build/web/web/npm/node_modules node bench/page_lighthouse.mjs build/web/page [RUNS]
// Lighthouse comes from the page's npm packages (the lockfile pins it); REPORTS=FOLDER keeps each
// run's whole report there as JSON.
import {execFile} from 'node:child_process';
import {existsSync, mkdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {BROWSER_ARGS, find_chromium} from '../web/tests/browser.mjs';
import {serve_folder} from '../web/tests/serve_folder.mjs';

const [page_folder, runs_text] = process.argv.slice(2);
const runs = Number(runs_text || 3);
const CATEGORIES = ['performance', 'accessibility', 'best-practices'];

// Lighthouse's command-line program, in the first folder of NODE_PATH that holds it.
const cli = (process.env.NODE_PATH || '').split(':').map((folder) => join(folder, 'lighthouse', 'cli', 'index.js'))
  .find((path) => existsSync(path));
if (!cli) throw new Error('no lighthouse under NODE_PATH (build the web preset: its npm folder holds it)');

const host = await serve_folder(page_folder);
// One run of Lighthouse on the page as `form` ('mobile' or 'desktop'): its report.
async function score_once(form, run) {
  const args = [cli, host.url, '--output=json', '--output-path=stdout', '--quiet',
                `--only-categories=${CATEGORIES.join(',')}`,
                // As root, as on a build machine, Chromium starts only without its sandbox.
                `--chrome-flags=--headless=new --no-sandbox ${BROWSER_ARGS.join(' ')}`];
  if (form === 'desktop') args.push('--preset=desktop');
  // Run beside this process, whose server answers the page's requests meanwhile.
  const stdout = await new Promise((resolve, reject) => {
    execFile(process.execPath, args, {env: {...process.env, CHROME_PATH: find_chromium()},
                                      maxBuffer: 256 * 1024 * 1024, encoding: 'utf8'}, (error, out, err) => {
      if (error) reject(new Error(`lighthouse failed (${error.code}): ${err}`));
      else resolve(out);
    });
  });
  if (process.env.REPORTS) {
    mkdirSync(process.env.REPORTS, {recursive: true});
    writeFileSync(join(process.env.REPORTS, `${form}-${run}.json`), stdout);
  }
  return JSON.parse(stdout);
}

const lines = ['| form | performance | accessibility | best practices |', '|---|---|---|---|'];
const below = [];
let version = '';
for (const form of ['mobile', 'desktop']) {
  const reports = [];
  for (let run = 0; run < runs; ++run) reports.push(await score_once(form, run));
  const score = (report, category) => Math.round(report.categories[category].score * 100);
  // The median run by performance, whose audits are named; each category's own median beside it.
  reports.sort((a, b) => score(a, 'performance') - score(b, 'performance'));
  const middle = reports[Math.floor(reports.length / 2)];
  version = middle.lighthouseVersion;
  const medians = CATEGORIES.map((category) => {
    const scores = reports.map((report) => score(report, category)).sort((a, b) => a - b);
    return scores[Math.floor(scores.length / 2)];
  });
  lines.push(`| ${form} | ${medians.join(' | ')} |`);
  for (const category of CATEGORIES) {
    for (const {id} of middle.categories[category].auditRefs) {
      const audit = middle.audits[id];
      if (audit.score !== null && audit.score < 1 && audit.scoreDisplayMode !== 'informative' &&
          audit.scoreDisplayMode !== 'manual') {
        below.push(`- ${form}, ${category}: ${id} ${Math.round(audit.score * 100)}` +
                   (audit.displayValue ? ` (${audit.displayValue})` : ''));
      }
    }
  }
  const metrics = ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time', 'cumulative-layout-shift',
                   'speed-index'].map((id) => `${id} ${middle.audits[id].displayValue}`);
  below.push(`- ${form}, the median run's metrics: ${metrics.join(', ')}`);
}
host.close();
console.log(`Lighthouse ${version}, medians of ${runs} runs\n`);
console.log(lines.join('\n'));
console.log('\nBelow full marks in the median run:\n' + below.join('\n'));
