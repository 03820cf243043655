// The outcome the page takes from the program, in a real Chromium, headless: for every kind of
// outcome the page can come to, the kind, the message line and the system's error number the
// record holds (the page's build makes no system call, so the number is 0 for every kind), and the
// rows written. The kinds and messages expected are the table below; where the command can be run
// on the same record, its last console line and its CSV's rows say the same. Each record is
// converted opened from the page's folder and served; "stopped" (a Cancel) only served, where the
// page can tell its worker to stop (from a folder it ends the worker, and there is no outcome);
// "write-failed" served from an origin whose storage quota is too small for the CSV.
// Then the project's one table of outcomes (tests/outcome_cases.h, laid out by its tool), which
// every front end is checked against: each case whose record alone decides its outcome.
//   node outcome_test.mjs PAGE_FOLDER NATIVE_WFCONV NATIVE_MAKE_WAVEFORM NATIVE_MAKE_OUTCOME_CASES
// Chromium is found on PATH (chromium, chromium-browser) or in WFCONV_CHROMIUM.
import {execFileSync} from 'node:child_process';
import {readFileSync, rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {pathToFileURL} from 'node:url';
import {check, finish, header, make_scratch, open_profile, run_command, scale} from './browser.mjs';
import {serve_folder} from './serve_folder.mjs';

const [page_folder, native, make_waveform, make_outcome_cases] = process.argv.slice(2);
const scratch = make_scratch('outcome');

const {YZERO, ...without_yzero} = scale;

execFileSync(make_waveform, ['5000', join(scratch, 'sine_burst.dat')]);
writeFileSync(join(scratch, 'too_short.dat'), Buffer.from('XINCR 1;'));
writeFileSync(join(scratch, 'no_header.dat'), Buffer.concat([Buffer.from('no keywords here'), Buffer.alloc(600, 32)]));
writeFileSync(join(scratch, 'no_yzero.dat'), Buffer.concat([header({...without_yzero, NR_PT: 10}), Buffer.from('#210')]));
writeFileSync(join(scratch, 'no_mark.dat'), header({...scale, NR_PT: 10}));
writeFileSync(join(scratch, 'cut_digits.dat'), Buffer.concat([header({...scale, NR_PT: 10}), Buffer.from('#51')]));
writeFileSync(join(scratch, 'short_block.dat'),
              Buffer.concat([header({...scale, NR_PT: 100}), Buffer.from('#3100'), Buffer.alloc(40, 7)]));
const LONG_SAMPLES = 20000000;  // a CSV within the memory the page keeps for CSVs opened from a folder
execFileSync(make_waveform, [String(LONG_SAMPLES), join(scratch, 'long.dat')]);
const FILLING_SAMPLES = 1000000;  // about 30 MB of CSV, for a quota of QUOTA_BYTES
const QUOTA_BYTES = 2e6;
execFileSync(make_waveform, [String(FILLING_SAMPLES), join(scratch, 'filling.dat')]);

// Every kind the page can come to, with its message line. `how` says how the record is run:
// 'alone' (chosen on its own), 'vanished' (gone from the disk before its turn), 'cancelled' (its
// Cancel pressed once it converts: served only), 'no room' (served, the quota too small: served
// only). `rows` checks the rows written where the command is not run on the record ('alone'
// cases are: there its CSV's rows are the rows written).
const CASES = [
  {record: 'sine_burst.dat', how: 'alone', kind: 'converted', message: ''},
  {record: 'too_short.dat', how: 'alone', kind: 'not-a-record',
   message: '*** Error - Unable to read header from input file.'},
  {record: 'no_header.dat', how: 'alone', kind: 'not-a-record',
   message: '*** Error - this is not a QVS Utility XKW file!'},
  {record: 'no_yzero.dat', how: 'alone', kind: 'not-a-record',
   message: '*** Error - this is not a QVS Utility XKW file!'},
  {record: 'no_mark.dat', how: 'alone', kind: 'no-sample-block', message: '*** Error - reading the input file.'},
  {record: 'cut_digits.dat', how: 'alone', kind: 'no-sample-block', message: '*** Error - reading the input file.'},
  {record: 'short_block.dat', how: 'alone', kind: 'short-input', message: '*** Error - read data points.'},
  {record: 'vanishing.dat', how: 'vanished', kind: 'input-not-opened',
   message: '*** Error - Unable to open file for input. file: "vanishing.dat".', rows: (written) => written === 0},
  {record: 'long.dat', how: 'cancelled', kind: 'stopped', message: '',
   rows: (written) => written > 0 && written < LONG_SAMPLES},
  {record: 'filling.dat', how: 'no room', kind: 'write-failed', message: '*** Error - writing output file.',
   rows: (written) => written < FILLING_SAMPLES},
];

// The command on a record, in its folder: its last console line and its CSV's rows.
function command(name) {
  const run = run_command(native, scratch, name, {csv: join(scratch, 'expected.csv')});
  const lines = run.console.split('\n').filter((line) => line !== '');
  const rows = run.csv.toString('latin1').split('\n').length - 1;
  return {status: run.status, last: lines[lines.length - 1], rows};
}

const {context, page} = await open_profile(join(scratch, 'profile'));
const served = await serve_folder(page_folder);
const cramped = await serve_folder(page_folder);
const devtools = await context.newCDPSession(page);
await devtools.send('Storage.overrideQuotaForOrigin', {origin: new URL(cramped.url).origin, quotaSize: QUOTA_BYTES});

// What a record of the page holds of its outcome.
const outcome_of = (item) => item.evaluate((li) => ({
  kind: li.dataset.kind, message: li.dataset.message, os_error: li.dataset.osError,
  rows_written: Number(li.dataset.rowsWritten)}));
const done_count = () => page.evaluate(() => document.querySelectorAll('#results > li[data-status]').length);

// Runs one case on the page at `url`; gives the record's outcome, or null when the case does not
// apply there.
async function run_case(entry, url, where) {
  if ((entry.how === 'cancelled' && where !== 'served') || (entry.how === 'no room') !== (where === 'cramped')) {
    return null;
  }
  await page.goto(url);
  await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
  // Served, the page lists again the records the last one converted: cleared first.
  if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
  await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
  const first = page.locator('#results > li').first();
  if (entry.how === 'vanished') {
    // Behind a long record, gone from the disk while that one converts, which is then cancelled.
    writeFileSync(join(scratch, entry.record), readFileSync(join(scratch, 'sine_burst.dat')));
    await page.setInputFiles('#records', [join(scratch, 'long.dat'), join(scratch, entry.record)]);
    await page.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.01, null,
                               {timeout: 60000});
    rmSync(join(scratch, entry.record));
    await first.locator('button.cancel').click();
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 2, null,
                               {timeout: 60000});
    return outcome_of(page.locator('#results > li').nth(1));
  }
  await page.setInputFiles('#records', [join(scratch, entry.record)]);
  if (entry.how === 'cancelled') {
    await page.waitForFunction(() => Number(document.querySelector('#results progress')?.value) > 0.05, null,
                               {timeout: 60000});
    await first.locator('button.cancel').click();
    // Cancelled at once; its outcome comes once its worker's run has ended.
    await page.waitForFunction(() => document.querySelector('#results > li').dataset.kind !== 'none', null,
                               {timeout: 30000}).catch(() => {});
  } else {
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 1, null,
                               {timeout: 120000});
  }
  check((await done_count()) === 1, `${entry.record} (${where}): the record did not finish`);
  return outcome_of(first);
}

const places = [['folder', pathToFileURL(join(page_folder, 'index.html')).href], ['served', served.url],
                ['cramped', cramped.url]];
for (const entry of CASES) {
  // The table against the command itself, where it runs the same record: its message line, and
  // its CSV's rows for the rows written.
  const expected = entry.how === 'alone' ? command(entry.record) : null;
  if (expected !== null) {
    const said = entry.message === '' ? expected.status === 1 : expected.last === entry.message;
    check(said, `${entry.record}: the command says [${expected.last}], the table [${entry.message}]`);
  }
  let ran = 0;
  for (const [where, url] of places) {
    const got = await run_case(entry, url, where);
    if (got === null) continue;
    ran += 1;
    const what = `${entry.record} (${where})`;
    console.log(`${what}: ${JSON.stringify(got)}`);
    check(got.kind === entry.kind, `${what}: the kind is ${got.kind}, not ${entry.kind}`);
    check(got.message === entry.message, `${what}: the message line is [${got.message}], not [${entry.message}]`);
    check(got.os_error === '0', `${what}: the system's error is ${got.os_error}, not 0`);
    const rows_right = expected !== null ? got.rows_written === expected.rows : entry.rows(got.rows_written);
    check(rows_right, `${what}: ${got.rows_written} rows written` +
          (expected !== null ? `, the command's CSV holds ${expected.rows}` : ''));
  }
  check(ran > 0, `${entry.record}: run nowhere`);
}

// The one table of outcomes: the cases a record chosen on the page can come to (the others need
// a CSV's name the page never uses, or a record that cannot be opened). The page's kinds are the
// table's, spelled for the page.
const table_folder = join(scratch, 'table');
execFileSync('mkdir', [table_folder]);
const table = execFileSync(make_outcome_cases, [table_folder]).toString('utf8').split('\n')
  .filter((line) => line !== '').map((line) => {
    const [name, input, , kind, message, os_error, , reads_too, rows] = line.split('\t');
    return {name, input, kind: kind.toLowerCase().replaceAll('_', '-'), message, os_error: Number(os_error),
            reads_too: reads_too === '1', rows: Number(rows)};
  });
check(table.length > 0, 'the table of outcomes has no case');
let table_cases = 0;
for (const entry of table.filter((row) => row.reads_too && row.kind !== 'input-not-opened')) {
  for (const [where, url] of places.slice(0, 2)) {
    await page.goto(url);
    await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
    if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
    await page.waitForFunction(() => document.querySelectorAll('#results > li').length === 0);
    await page.setInputFiles('#records', [entry.input]);
    await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status]').length === 1, null,
                               {timeout: 120000});
    const got = await outcome_of(page.locator('#results > li').first());
    const what = `table case ${entry.name} (${where})`;
    console.log(`${what}: ${JSON.stringify(got)}`);
    check(got.kind === entry.kind, `${what}: the kind is ${got.kind}, not ${entry.kind}`);
    check(got.message === entry.message, `${what}: the message line is [${got.message}], not [${entry.message}]`);
    check(Number(got.os_error) === entry.os_error, `${what}: the system's error is ${got.os_error}`);
    check(got.rows_written === entry.rows, `${what}: ${got.rows_written} rows written, not ${entry.rows}`);
    table_cases += 1;
  }
}
check(table_cases >= 8, `only ${table_cases} runs of the table's cases`);

// The page's own failures, where the program's run did not end, have no outcome: a record
// cancelled before its turn.
await page.goto(served.url);
await page.evaluate(() => window.wfconv_converter.ready.then(() => true));
if (await page.isEnabled('#clear-results')) await page.click('#clear-results');
await page.setInputFiles('#records', [join(scratch, 'long.dat'), join(scratch, 'sine_burst.dat')]);
await page.locator('#results > li').nth(1).locator('button.cancel').click();
await page.locator('#results > li').first().locator('button.cancel').click();
await page.waitForFunction(() => document.querySelectorAll('#results > li[data-status="cancelled"]').length === 2,
                           null, {timeout: 60000});
const waiting_one = await outcome_of(page.locator('#results > li').nth(1));
check(waiting_one.kind === 'none', `a record cancelled while it waited has the outcome ${waiting_one.kind}`);

served.close();
cramped.close();
await context.close();
rmSync(scratch, {recursive: true, force: true});
finish('the page takes every outcome it can come to from the program: kind, message line, error, rows');
