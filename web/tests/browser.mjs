// What the page's browser tests (and its benchmark) share: counting failed checks and ending with
// them, a scratch folder, finding and launching a headless Chromium, the native command's CSV of
// a record, a record's header built from keywords, and the memory of the browser this process
// launched. Each test keeps its own cases; only the setup they all repeat lives here.
import {spawnSync} from 'node:child_process';
import {existsSync, mkdtempSync, readFileSync, readdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
// Playwright's driver of Chromium, from NODE_PATH (the test's npm folder).
export const {chromium} = require('playwright-core');

let failures = 0;
// Counts a failed check and prints what failed; the run goes on, so that one run shows them all.
export function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log('FAILED: ' + what);
  }
}

// Ends the test: with status 1 and the count when a check failed, else prints `passed` (status 0).
export function finish(passed) {
  if (failures > 0) {
    console.log(`${failures} failures`);
    process.exit(1);
  }
  console.log(passed);
}

// A new empty folder under the system's temporary folder, named after `what`; the test removes it.
export function make_scratch(what) {
  return mkdtempSync(join(tmpdir(), `wfconv-${what}-`));
}

// The Chromium to run: WFCONV_CHROMIUM when set, else the first of the usual names on PATH;
// throws when there is none, saying where to get one.
export function find_chromium() {
  if (process.env.WFCONV_CHROMIUM) return process.env.WFCONV_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], {encoding: 'utf8'});
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no chromium on PATH (Debian: chromium; scripts/setup.sh web installs it)');
}

// The switches every launch gets: no GPU, no first-run screens, and no traffic or updates of the
// browser's own that could run beside the page and slow it.
export const BROWSER_ARGS = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                             '--disable-component-update'];

// Launches headless Chromium without a profile on disk (a private window: the page's storage is
// in memory); `extra_args` go after BROWSER_ARGS.
export function launch_browser(extra_args = []) {
  return chromium.launch({executablePath: find_chromium(), headless: true, args: [...BROWSER_ARGS, ...extra_args]});
}

// Launches headless Chromium on the profile folder `profile` (made when missing), as a normal
// window keeps a page's storage, downloads accepted; gives {context, page}, the page the first
// of the context, whose uncaught errors each fail a check.
export async function open_profile(profile, extra_args = []) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: find_chromium(), headless: true, acceptDownloads: true, args: [...BROWSER_ARGS, ...extra_args]});
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (error) => check(false, 'the page threw: ' + error));
  return {context, page};
}

// Runs the native command on the record `name` in `folder`, as a user would there (with "./"
// before the name, so that a record named "-u" is a name; `plain` passes it as it is), writing
// `csv` (relative to `folder`, "expected.csv" unless given), with -u when `unscaled`. Gives its
// status, its console text and the CSV's bytes (none when it left no CSV); the CSV is removed.
export function run_command(native, folder, name, {unscaled = false, csv = 'expected.csv', plain = false} = {}) {
  const path = resolve(folder, csv);
  rmSync(path, {force: true});
  const input = plain ? name : './' + name;
  const run = spawnSync(native, unscaled ? ['-u', input, csv] : [input, csv],
                        {cwd: folder, maxBuffer: 64 * 1024 * 1024});
  const bytes = existsSync(path) ? readFileSync(path) : Buffer.alloc(0);
  rmSync(path, {force: true});
  return {status: run.status, console: run.stdout.toString('utf8'), csv: bytes};
}

// The command's notice before the rows of a long record, as it prints it: what its console of a
// long record holds beyond that of a short one (both made with make_waveform in `folder`, and
// removed); '' when the short one's is not where the long one's starts. A finished record's
// console is shown on the page without it.
export function command_notice(native, make_waveform, folder) {
  const consoles = [['notice_long.dat', '5000'], ['notice_short.dat', '1000']].map(([name, count]) => {
    spawnSync(make_waveform, [count, join(folder, name)]);
    const {console: text} = run_command(native, folder, name);
    rmSync(join(folder, name), {force: true});
    return text;
  });
  return consoles[0].startsWith(consoles[1]) ? consoles[0].slice(consoles[1].length) : '';
}

// A record's 512-byte header: each keyword and its value as "KEY value;", in the order given,
// padded with blanks.
export function header(values) {
  const text = Object.entries(values).map(([key, value]) => `${key} ${value};`).join('');
  return Buffer.concat([Buffer.from(text, 'latin1'), Buffer.alloc(512 - text.length, 32)]);
}
// The keywords of a valid scale, to spread into header() beside a record's own.
export const scale = {XINCR: '2.0E-6', PT_OFF: 250, YMULT: 0.04, YOFF: 14, YZERO: 0};

// Every process this one started, and theirs in turn (the browser it launched and each process
// of that browser; other browsers on the machine are not among them): their pids and command lines.
export function launched_processes() {
  const processes = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      processes.push({pid: Number(name), ppid, args});
    } catch (error) {
      // gone meanwhile
    }
  }
  const ours = new Set([process.pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of processes) {
      if (!ours.has(entry.pid) && ours.has(entry.ppid)) {
        ours.add(entry.pid);
        grew = true;
      }
    }
  }
  return processes.filter((entry) => entry.pid !== process.pid && ours.has(entry.pid));
}

// A process's own memory (RssAnon: its heaps, not the files it maps), in KiB; 0 once it is gone.
export function own_kib(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number((/RssAnon:\s*(\d+)/.exec(status) || [0, 0])[1]);
  } catch (error) {
    return 0;
  }
}
