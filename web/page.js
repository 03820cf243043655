// The page: records chosen or dropped are converted one after another by one converter object,
// which owns the Web Worker (made from the bundled source, so that the page works opened from a
// local folder as from any static host), the queue, the page's storage and cancelling. Each
// record is in one state, moved only by the converter's move(); the view draws a record from
// that state alone.
/* global WFCONV_WORKER_SOURCE, zip */
'use strict';

const WORKER_URL = URL.createObjectURL(new Blob([WFCONV_WORKER_SOURCE], {type: 'text/javascript'}));
const ZIP_MOST_BYTES = 1.5e9;  // CSVs a ZIP made in memory (opened from a folder) may hold
// The most bytes of CSVs the page holds in memory, where it has no storage (opened from a folder):
// a record whose CSV may take more than is left of it is not converted, so that the tab's memory
// stays within this beside the page's own.
const MEMORY_BUDGET = 500e6;
const ZIP64_FROM = 0xf0000000;  // bytes of CSVs from which every entry is written in ZIP64
const REMOVAL_PATIENCE_MS = 60000;  // how long a file an ended worker still holds is waited for
// How long a cancelled conversion's worker is given to say that it stopped before it is ended all
// the same. A run that writes looks for the stop every few ms; one that does not write for that
// long writes nothing meanwhile either.
const STOP_PATIENCE_MS = 10000;

// The states of a record, and where each may go. A finished record may move to its own state
// again when what it holds changes: its CSV gone from the storage, its partial CSV removed.
const MOVES = {
  waiting: ['converting', 'cancelled'],
  converting: ['converted', 'failed', 'cancelled'],
  converted: ['converted'],
  failed: ['failed'],
  cancelled: ['cancelled'],
};
const FINISHED = new Set(['converted', 'failed', 'cancelled']);
// What a move may set on a record besides its state.
const FACTS = ['progress', 'bytes', 'stopped', 'started', 'seconds', 'console', 'failure', 'csv', 'csv_name',
               'partial', 'gone', 'freeing', 'picture', 'heap_bytes', 'spent', 'outcome'];

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// Removes `name` from `folder`, waiting while a file handle elsewhere (a worker being ended)
// still holds it open. Resolves to true once it is not there, false when it was still held after
// REMOVAL_PATIENCE_MS.
async function remove_entry(folder, name, options) {
  const until = Date.now() + REMOVAL_PATIENCE_MS;
  for (let wait = 10; ; wait = Math.min(2 * wait, 500)) {
    try {
      await folder.removeEntry(name, options || {});
      return true;
    } catch (error) {
      if (error.name === 'NotFoundError') return true;
      if (Date.now() > until) return false;
      await sleep(wait);
    }
  }
}

// Takes the lock of `name` for as long as the page lives: resolves to true once held, or, with
// `if_free`, to false when another page holds it.
function hold_lock(name, if_free) {
  return new Promise((held) => {
    navigator.locks.request(name, if_free ? {ifAvailable: true} : {}, (lock) => {
      held(lock !== null);
      return lock === null ? undefined : new Promise(() => {});  // held until the page goes
    });
  });
}

// The page's own folder in the origin-private file system, held by a lock for as long as the
// page lives, after asking the browser to keep the storage under pressure: the folder an earlier
// page of this origin left (reloaded, closed, the browser restarted), whose converted CSVs the
// page lists again, or a new one. Null where the page has none: opened from a folder, the CSVs
// are held in memory instead.
async function open_storage() {
  try {
    if (!navigator.storage || !navigator.storage.getDirectory || !navigator.locks) return null;
    const root = await navigator.storage.getDirectory();
    // Persistent only where the browser said yes to the request and still says so: one that
    // said no, or took it back, may empty the storage under pressure.
    const asked = navigator.storage.persist ? await navigator.storage.persist().catch(() => false) : false;
    const persisted = asked &&
      (navigator.storage.persisted ? await navigator.storage.persisted().catch(() => false) : true);
    const left = [];
    for await (const [entry, handle] of root.entries()) {
      if (entry.startsWith('wfconv-') && handle.kind === 'directory') left.push(entry);
    }
    for (const name of left.sort()) {
      if (await hold_lock(name, true)) return {root, name, folder: await root.getDirectoryHandle(name), persisted};
    }
    const name = 'wfconv-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
    await hold_lock(name, false);
    const folder = await root.getDirectoryHandle(name, {create: true});
    return {root, name, folder, persisted};
  } catch (error) {
    return null;
  }
}

// What is kept of a record beside its CSV in the page's storage, so that a later page lists it
// again: the record's facts, not its file.
const KEPT_FACTS = ['name', 'csv_name', 'unscaled', 'state', 'console', 'failure', 'partial', 'outcome', 'picture',
                    'seconds'];

// Makes the go file of a conversion, there while the page wants the conversion to go on; its
// worker writes its one byte and keeps a snapshot of it, which it can read only while the file is
// there (written there, through the worker's synchronous access, it takes a fraction of the few
// ms a write from the page takes). Resolves to its handle; to null where it could not be made.
async function make_go_file(folder, name) {
  try {
    return await folder.getFileHandle(name, {create: true});
  } catch (error) {
    return null;
  }
}

// Removes the folders that earlier pages of this origin left (closed or reloaded, even during a
// conversion), each once no page holds its lock and the ended worker's file in it is closed,
// after `take` has taken the converted CSVs out of it (a page of another tab, closed since, left
// them). Resolves to the number of folders still held by a page, or whose CSVs could not be taken.
async function sweep(storage, take) {
  const others = [];
  for await (const [name, handle] of storage.root.entries()) {
    if (name.startsWith('wfconv-') && name !== storage.name && handle.kind === 'directory') others.push(name);
  }
  const held = await Promise.all(others.map((name) => navigator.locks.request(
    name, {ifAvailable: true}, async (lock) => {
      if (lock === null) return true;
      try {
        await take(await storage.root.getDirectoryHandle(name));
      } catch (error) {
        return true;  // left for a later page
      }
      return !(await remove_entry(storage.root, name, {recursive: true}));
    })));
  return held.filter(Boolean).length;
}

// The converted CSVs a page left in `folder`, each whole (its size the one kept beside it), in the
// order they were converted: [{id, facts, csv (its File), handle}], and every file's handle by name.
async function kept_in(folder) {
  const files = new Map();
  for await (const [name, handle] of folder.entries()) files.set(name, handle);
  const found = [];
  for (const [name, handle] of files) {
    const id = /^csv-(\d+)\.json$/.exec(name);
    if (id === null || !files.has(`csv-${id[1]}.csv`)) continue;
    try {
      const facts = JSON.parse(await (await handle.getFile()).text());
      const csv_handle = files.get(`csv-${id[1]}.csv`);
      const csv = await csv_handle.getFile();
      if (csv.size === facts.size) found.push({id: Number(id[1]), facts, csv, handle: csv_handle});
    } catch (error) {
      // unreadable: not kept
    }
  }
  found.sort((first, second) => first.id - second.id);
  return {found, files};
}

// The room a stored ZIP of these CSVs takes: their bytes, and each entry's headers (ZIP64 ones
// the biggest) with its name twice, and the archive's end.
function zip_room(entries) {
  return entries.reduce((sum, entry) => sum + entry.csv.size + 2 * (46 + 32 + entry.csv_name.length * 3) + 24, 0) +
    22 + 56 + 20;
}

// A failure of the ZIP's, in the page's words.
class ZipFailure extends Error {}

class Converter {
  // `storage` resolves to the page's storage (or null); the view is told of each record when it
  // is added (`added`), moved (`changed`), its progress changed (`progressed`) and cleared
  // (`removed`).
  constructor(storage, view) {
    this.view = view;
    this.storage = undefined;  // not known yet; then null (in memory) or the page's folder
    this.records = [];  // in the order chosen, the cleared ones taken out
    this.made = 0;  // records ever added: each one's id
    // {record, worker, stored_name, go_name, created, posted, go}: the conversion under way. Served,
    // its CSV's file and its go file, whose removal tells its worker to stop, are in the page's
    // storage; `go` is the handle of that file its worker was handed, once it was.
    this.running = null;
    // The program's notice on the console of a long record, once its worker said it; a finished
    // record's console is shown without it.
    this.long_run_notice = '';
    this.worker = this.make_worker();  // its program is made while the page waits for records
    this.removals = new Set();  // files being removed, once their handles are closed
    // Workers of cancelled conversions -> {heard, resolve}: `heard` resolves to the worker's last
    // word (that it stopped, or its end) once nothing more of it reaches the storage, or to null
    // when it said nothing within STOP_PATIENCE_MS.
    this.stopping = new Map();
    this.zip_kept = null;  // the one ZIP kept: {name, url}
    this.zipping = false;
    this.ready = storage.then(async (kept) => {
      this.storage = kept;
      if (kept !== null) await this.restore().catch(() => {});
      this.pump();
      return kept;
    });
  }

  // Lists again the records whose CSVs an earlier page left in the storage, each whole (its size
  // the one kept), in the order they were converted; removes whatever else that page left there:
  // a CSV under way, its go file, a ZIP, a CSV without its facts.
  async restore() {
    const folder = this.storage.folder;
    const {found, files} = await kept_in(folder);
    const kept = new Set();
    for (const {id, facts, csv} of found) {
      this.list_again(id, facts, csv);
      this.made = Math.max(this.made, id + 1);
      kept.add(`csv-${id}.csv`).add(`csv-${id}.json`);
    }
    await Promise.all(Array.from(files.keys()).filter((name) => !kept.has(name))
      .map((name) => remove_entry(folder, name, {recursive: true})));
  }

  // Adds a record converted by an earlier page, from its facts and its CSV.
  list_again(id, facts, csv) {
    const record = {id, file: null, size: 0, progress: 1, bytes: csv.size, stopped: null, gone: false, freeing: false,
                    heap_bytes: 0, spent: null, restored: true, csv};
    for (const key of KEPT_FACTS) record[key] = key in facts ? facts[key] : null;
    this.records.push(record);
    this.view.added(record);
    return record;
  }

  // Moves the converted CSVs another page left in `folder` into the page's own and lists them,
  // under ids of the page's own. Throws when a CSV cannot be moved: the folder is then left.
  async take_over(folder) {
    const {found} = await kept_in(folder);
    for (const {facts, handle} of found) {
      const id = this.made++;
      await handle.move(this.storage.folder, `csv-${id}.csv`);
      const csv = await (await this.storage.folder.getFileHandle(`csv-${id}.csv`)).getFile();
      await this.keep_facts(this.list_again(id, facts, csv));
    }
  }

  // Keeps a finished record's facts beside its CSV in the storage; a record whose facts cannot be
  // written (no room left) is simply not listed again by a later page.
  async keep_facts(record) {
    if (this.storage === null || record.csv === null) return;
    const facts = {size: record.csv.size};
    for (const key of KEPT_FACTS) facts[key] = record[key];
    try {
      const handle = await this.storage.folder.getFileHandle(`csv-${record.id}.json`, {create: true});
      const writable = await handle.createWritable();
      await writable.write(JSON.stringify(facts));
      await writable.close();
    } catch (error) {
      await remove_entry(this.storage.folder, `csv-${record.id}.json`);
    }
  }

  // Moves a record to `state` with `facts`; refuses a move the table does not allow. The one
  // place where a record changes, save its progress.
  move(record, state, facts) {
    if (!MOVES[record.state].includes(state)) return false;
    record.state = state;
    for (const key of FACTS) {
      if (facts && key in facts) record[key] = facts[key];
    }
    this.view.changed(record);
    return true;
  }

  add(files, unscaled) {
    for (const file of files) {
      // The size is taken now, while the file is there: Chromium gives a file that goes away
      // before its size was ever asked a size of 0. `progress` is the share of the rows written
      // (null while not known), `bytes` the CSV's size so far; `stopped`, once a cancel stopped
      // its run, {progress, bytes} at that moment.
      const record = {id: this.made++, file, name: file.name, size: file.size, unscaled, state: 'waiting',
                      progress: null, bytes: 0, stopped: null, console: '', failure: '', csv: null, csv_name: '',
                      partial: false, gone: false, freeing: false, picture: null, outcome: null};
      this.records.push(record);
      this.view.added(record);
    }
    this.pump();
  }

  // Starts the first waiting record when nothing converts. Nothing is awaited between taking the
  // record and the conversion's start, so no cancel can fall between them.
  pump() {
    if (this.storage === undefined || this.running !== null) return;
    const record = this.records.find((candidate) => candidate.state === 'waiting');
    if (record === undefined) return;
    const run = {record, worker: this.worker, stored_name: null, go_name: null, posted: false, go: null,
                 created: Promise.resolve([null, null])};
    this.running = run;
    this.move(record, 'converting', {started: performance.now()});
    if (this.storage !== null) {
      run.stored_name = `csv-${record.id}.csv`;
      run.go_name = `csv-${record.id}.go`;
      run.created = Promise.all([this.storage.folder.getFileHandle(run.stored_name, {create: true}),
                                 make_go_file(this.storage.folder, run.go_name)]);
    }
    run.created.then(([handle, go]) => {
      if (this.running !== run) return;  // cancelled meanwhile; the cancel removes the files
      run.handle = handle;
      run.posted = true;
      run.posted_at = performance.now();
      run.go = go;
      const budget = this.storage === null ? MEMORY_BUDGET - this.held_in_memory() : null;
      run.worker.postMessage({file: record.file, unscaled: record.unscaled, handle, go, budget});
    }, (error) => {
      if (this.running !== run) return;
      this.finish(run, {outcome: null, console: '', csv: null, csv_bytes: 0, read_error: null, keep_error: null,
                        failure: `The CSV's file could not be made in the browser's storage (${error.name}).`});
    });
  }

  // The bytes of the CSVs the page holds in memory (none where it has storage).
  held_in_memory() {
    if (this.storage !== null) return 0;
    return this.records.reduce((sum, record) => sum + (record.csv === null ? 0 : record.csv.size), 0);
  }

  make_worker() {
    const worker = new Worker(WORKER_URL);
    worker.onmessage = (event) => this.heard(worker, event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      this.stopped(worker, `The page's converter stopped (${event.message || 'no reason given'}).`);
    };
    worker.onmessageerror = () => this.stopped(worker, "The page's converter sent what could not be read.");
    return worker;
  }

  heard(worker, message) {
    // Said by each program once it is made: a finished record drawn before is drawn again
    // without it.
    if ('long_run_notice' in message) {
      if (message.long_run_notice === this.long_run_notice) return;
      this.long_run_notice = message.long_run_notice;
      for (const record of this.records) {
        if (record.state === 'converted' || record.state === 'failed') this.view.changed(record);
      }
      return;
    }
    const stopping = this.stopping.get(worker);
    if (stopping !== undefined) {
      if (message.done) stopping.resolve(message);
      return;
    }
    const run = this.running;
    if (run === null || run.worker !== worker || run.finishing) return;
    if (!message.done) {
      if (message.progress !== null) run.record.progress = message.progress;
      run.record.bytes = message.csv_bytes;
      this.view.progressed(run.record);
      return;
    }
    this.finish(run, message);
  }

  // The worker died: a new one serves the next record, and the running one failed.
  stopped(worker, words) {
    if (worker !== this.worker) return;
    worker.terminate();
    this.worker = this.make_worker();
    const run = this.running;
    if (run !== null && run.worker === worker && !run.finishing) {
      this.finish(run, {outcome: null, console: '', csv: null, csv_bytes: 0, read_error: null, keep_error: null,
                        failure: words});
    }
  }

  async finish(run, message) {
    run.finishing = true;
    const heard_at = performance.now();
    const outcome = await this.outcome(run, message);
    const checked_at = performance.now();
    if (this.running !== run) return;  // cancelled while its CSV was checked: the cancel removed it
    this.running = null;
    this.forget_go(run);
    if (outcome.facts.csv === null) this.forget(run);
    outcome.facts.seconds = (performance.now() - run.record.started) / 1000;
    outcome.facts.heap_bytes = message.heap_bytes || 0;
    // The worker's times, and the page's own: from the start to the record's hand-over (its CSV's
    // and go file made) and the CSV's check once the worker said its end.
    outcome.facts.spent = message.spent ? {...message.spent, posting: (run.posted_at || heard_at) - run.record.started,
                                           checking: checked_at - heard_at} : null;
    this.move(run.record, outcome.state, outcome.facts);
    if (outcome.facts.csv !== null) this.track(this.keep_facts(run.record));
    this.pump();
  }

  // What a finished conversion gives: the record's state and what it shows, from the program's
  // outcome (null when its run did not end: the page's own failure). A CSV is offered only once it
  // is known to be there whole and readable; one the program did not finish is offered as partial,
  // as the command leaves it; an empty one of a failure is not offered.
  async outcome(run, message) {
    const kind = message.outcome === null ? null : message.outcome.kind;
    const facts = {console: message.console, failure: message.failure || '', csv: null,
                   csv_name: message.csv_name || '', partial: false, picture: message.picture || null,
                   progress: 1, outcome: message.outcome};
    let csv = null;
    if (message.too_big) {
      const held = MEMORY_BUDGET - message.too_big.budget;
      facts.failure = `Not converted: its CSV may take up to ${size_words(message.too_big.most_bytes)}, and opened ` +
        `from a folder the page holds its CSVs in memory, ${size_words(MEMORY_BUDGET)} at most` +
        (held > 0 ? ` (${size_words(held)} of it taken by the CSVs above: Clear results frees it)` : '') +
        '. Served from a web server, the page writes CSVs of any size to disk: in the page\'s folder run ' +
        'a static server (python3 -m http.server, say) and open the address it gives. Or convert the ' +
        'record with the wfconv command.';
    } else if (message.keep_error) {
      facts.failure = `The CSV could not be kept (${message.keep_error}): the browser's storage for ` +
        'the page has no room left for it. Clear results, download and remove other CSVs, or free ' +
        'room on the disk, then convert the record again.';
    } else if (message.csv_bytes > 0 || kind === 'converted') {
      try {
        csv = message.csv !== null ? message.csv : run.handle ? await run.handle.getFile() : null;
        if (csv !== null && csv.size !== message.csv_bytes) {
          facts.failure = `The CSV could not be kept whole: ${csv.size} of its ${message.csv_bytes} ` +
                          'bytes are there.';
          csv = null;
        } else if (csv !== null && csv.size > 0) {
          await csv.slice(csv.size - 1).arrayBuffer();  // a Blob that cannot be read throws
        }
      } catch (error) {
        facts.failure = `The CSV cannot be offered (${error.name}): the browser could not keep it.` +
          (this.storage === null ? ' Serve the page from a web server to keep CSVs on disk.' : '');
        csv = null;
      }
    }
    if (message.read_error) {
      facts.failure = `The record could not be read to its end (${message.read_error}): it changed ` +
        'or went away while it was converted. Choose it again to convert it once more.';
    }
    const converted = kind === 'converted' && csv !== null && !message.read_error;
    if (!converted && csv !== null && csv.size === 0) csv = null;
    facts.csv = csv;
    facts.partial = !converted && csv !== null;
    if (csv === null) facts.picture = null;
    return {state: converted ? 'converted' : 'failed', facts};
  }

  // Keeps `work` among the removals under way until it ends; gives it back.
  track(work) {
    this.removals.add(work);
    work.finally(() => this.removals.delete(work));
    return work;
  }

  // Removes what a conversion stored, once its worker's file handle is closed.
  forget(run) {
    if (run.stored_name === null) return Promise.resolve(true);
    return this.track(run.created.catch(() => null).then(() => remove_entry(this.storage.folder, run.stored_name)));
  }

  // Removes a conversion's go file: once its creation is done, as the worker holds no handle of it.
  // The removal is also what tells a running worker to stop.
  forget_go(run) {
    if (run.go_name === null) return Promise.resolve(true);
    return this.track(run.created.catch(() => null).then(() => remove_entry(this.storage.folder, run.go_name)));
  }

  // Stops a cancelled conversion's worker and ends it. A worker converting into the page's storage
  // is told to stop through its go file and heard out first: it closes the CSV's file as soon as
  // it looks, where ending it at once would leave it writing until its task ends (Chromium ends a
  // busy worker only after two seconds), and its run then ends with the outcome "stopped". One that
  // was not handed its record, has already said its end, writes into memory or has no go file is
  // ended at once. Resolves to its last word when its run's outcome is "stopped", or null.
  async stop(run) {
    if (!run.posted || run.go === null || run.finishing) {
      run.worker.terminate();
      this.forget_go(run);
      return null;
    }
    let resolve;
    const heard = new Promise((done) => { resolve = done; });
    this.stopping.set(run.worker, {heard, resolve});
    this.forget_go(run);
    const patience = setTimeout(() => resolve(null), STOP_PATIENCE_MS);
    const word = await heard;
    clearTimeout(patience);
    this.stopping.delete(run.worker);
    run.worker.terminate();
    return word !== null && word.outcome !== null && word.outcome.kind === 'stopped' ? word : null;
  }

  // Ends a waiting or running conversion: a running one stops writing at once, its worker is
  // ended, and what it wrote is removed once its file is closed. Resolves when that is done.
  async cancel(record) {
    if (record.state === 'waiting') {
      this.move(record, 'cancelled');
      return;
    }
    if (record.state !== 'converting') return;
    const run = this.running;
    this.running = null;
    this.worker = this.make_worker();
    this.move(record, 'cancelled', {freeing: run.stored_name !== null, csv: null, picture: null});
    this.pump();
    await this.track((async () => {
      const word = await this.stop(run);
      if (word !== null) {
        this.move(record, 'cancelled', {stopped: {progress: word.progress, bytes: word.csv_bytes},
                                        outcome: word.outcome});
      }
      await this.forget(run);
    })());
    this.move(record, 'cancelled', {freeing: false});
  }

  async cancel_all() {
    const ending = this.records.filter((record) => record.state === 'waiting');
    ending.push(...this.records.filter((record) => record.state === 'converting'));
    await Promise.all(ending.map((record) => this.cancel(record)));
  }

  // Takes the finished records off the page and frees what the page stored for them and the ZIP.
  async clear() {
    const done = this.records.filter((record) => FINISHED.has(record.state));
    this.records = this.records.filter((record) => !done.includes(record));
    const freed = [this.drop_zip()];
    for (const record of done) {
      this.view.removed(record);
      if (this.storage !== null) {
        freed.push(remove_entry(this.storage.folder, `csv-${record.id}.csv`),
                   remove_entry(this.storage.folder, `csv-${record.id}.json`));
      }
      this.move(record, record.state, {csv: null, picture: null});
    }
    await Promise.all(freed.concat(Array.from(this.removals)));
  }

  // The CSV of a record, checked to be still there whole: a CSV the browser removed from the
  // storage under pressure cannot be read, and its record then says that it is gone.
  async check(record) {
    if (record.csv === null) return false;
    try {
      if (record.csv.size > 0) await record.csv.slice(record.csv.size - 1).arrayBuffer();
      if (this.storage !== null) {
        const file = await (await this.storage.folder.getFileHandle(`csv-${record.id}.csv`)).getFile();
        if (file.size !== record.csv.size) throw new Error('changed');
      }
      return true;
    } catch (error) {
      this.move(record, record.state, {csv: null, gone: true, picture: null});
      return false;
    }
  }

  async check_all() {
    await Promise.all(this.records.filter((record) => record.csv !== null).map((record) => this.check(record)));
  }

  async drop_zip() {
    const kept = this.zip_kept;
    this.zip_kept = null;
    if (kept === null) return;
    URL.revokeObjectURL(kept.url);
    if (kept.name !== null) await remove_entry(this.storage.folder, kept.name);
  }

  // All converted CSVs in one ZIP, stored as they are and streamed from their files (ZIP64 beyond
  // 4 GiB): in the page's storage, into a file of its own, the one ZIP kept, after the room it
  // needs is checked; from a folder, in memory, where more than ZIP_MOST_BYTES is refused. A ZIP
  // that fails removes its own bytes and nothing else. Resolves to the ZIP's URL; throws a
  // ZipFailure with the page's words.
  async make_zip(signal, progressed) {
    await load_zip();
    await this.check_all();
    const entries = this.records.filter((record) => record.state === 'converted' && record.csv !== null);
    const total = entries.reduce((sum, entry) => sum + entry.csv.size, 0);
    await this.drop_zip();
    if (this.storage === null && total > ZIP_MOST_BYTES) {
      throw new ZipFailure(`the CSVs hold ${(total / 1e9).toFixed(2)} GB, more than a ZIP made in ` +
                           `memory can take (${(ZIP_MOST_BYTES / 1e9).toFixed(1)} GB)`);
    }
    let stored = null;  // the ZIP's file in the page's storage, while it is made
    try {
      let target;
      if (this.storage !== null) {
        const needed = zip_room(entries);
        const {quota, usage} = await navigator.storage.estimate();
        if (quota - usage < needed) {
          throw new ZipFailure(`it needs ${(needed / 1e6).toFixed(0)} MB more in the browser's storage ` +
                               `for the page, which has ${(Math.max(0, quota - usage) / 1e6).toFixed(0)} MB free`);
        }
        const name = 'all-csv.zip';
        const handle = await this.storage.folder.getFileHandle(name, {create: true});
        stored = {name, handle, writable: await handle.createWritable()};
        target = stored.writable;
      } else {
        target = new zip.BlobWriter('application/zip');
      }
      const writer = new zip.ZipWriter(target, {level: 0, zip64: total >= ZIP64_FROM, signal});
      const taken = new Set();
      let done = 0;
      for (const entry of entries) {
        let name = entry.csv_name;
        for (let k = 2; taken.has(name); ++k) name = entry.csv_name.replace(/(\.csv)?$/, `-${k}.csv`);
        taken.add(name);
        await writer.add(name, new zip.BlobReader(entry.csv), {
          signal,
          onprogress: (progress) => progressed(total > 0 ? (done + progress) / total : 1),
        });
        done += entry.csv.size;
      }
      const made = await writer.close();
      const archive = stored !== null ? await stored.handle.getFile() : made;
      if (archive.size > 0) await archive.slice(archive.size - 1).arrayBuffer();  // it can be read
      this.zip_kept = {name: stored !== null ? stored.name : null, url: URL.createObjectURL(archive)};
      stored = null;
      return this.zip_kept.url;
    } catch (error) {
      if (stored !== null) {
        await stored.writable.abort().catch(() => {});
        await remove_entry(this.storage.folder, stored.name);
      }
      await this.check_all();
      if (signal.aborted) throw new ZipFailure('cancelled');
      if (error instanceof ZipFailure) throw error;
      throw new ZipFailure(error.name === 'QuotaExceededError' ?
        "the browser's storage for the page has no room left for it" : error.message || error.name || String(error));
    }
  }

  counts() {
    const count = (state) => this.records.filter((record) => record.state === state).length;
    return {all: this.records.length, waiting: count('waiting'), converting: count('converting'),
            converted: count('converted'), failed: count('failed'), cancelled: count('cancelled'),
            csvs: this.records.filter((record) => record.state === 'converted' && record.csv !== null).length};
  }
}

// The view: the page's elements, drawn from the converter's records.
const chosen = document.getElementById('records');
const drop_zone = document.getElementById('drop-zone');
const raw = document.getElementById('raw');
const results = document.getElementById('results');
const summary = document.getElementById('summary');
const download_all = document.getElementById('download-all');
const storage_notice = document.getElementById('storage-notice');
const clear_results = document.getElementById('clear-results');
const cancel_all = document.getElementById('cancel-all');
const zip_failure = document.getElementById('zip-failure');
const zip_state = document.getElementById('zip-state');
const zip_progress = document.getElementById('zip-progress');
const zip_cancel = document.getElementById('zip-cancel');
const only_failed = document.getElementById('only-failed');
const zip_reason = document.getElementById('zip-reason');
const narrow = matchMedia('(max-width: 40rem)');
const dark = matchMedia('(prefers-color-scheme: dark)');
const items = new Map();  // record id -> its list item
let scroll_pending = false;  // the first result of a batch is to be scrolled into view (a phone)

function element(tag, properties, children) {
  const made = Object.assign(document.createElement(tag), properties || {});
  for (const child of children || []) made.append(child);
  return made;
}

// Every state in words of one form.
const STATE_WORDS = {waiting: 'waiting', converting: 'converting', converted: 'converted', failed: 'failed',
                     cancelled: 'cancelled'};
// A size in the page's words: MB and GB of 10^6 and 10^9 bytes, as the browser's storage counts.
function size_words(bytes) {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(2)} GB`;
  if (bytes < 1e6 && bytes > 0) return `${Math.max(1, Math.round(bytes / 1e3))} kB`;
  return `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`;
}

// How far a conversion is: "42% · 123 MB" (the percentage only once the header's count and the
// first rows told how large the CSV will be, never 100 before its end).
function how_far(progress, bytes) {
  const percent = progress === null ? '' : `${Math.min(99, Math.floor(progress * 100))}% · `;
  return percent + size_words(bytes);
}

// The time a conversion still needs, in words, from how long it has taken for its share done so
// far; '' while that says too little (in its first second, or before 2 % of it).
const TIME_LEFT_AFTER_MS = 1000;
function time_left(record) {
  const taken = performance.now() - record.started;
  if (record.state !== 'converting' || record.progress === null || record.progress < 0.02 ||
      taken < TIME_LEFT_AFTER_MS) {
    return '';
  }
  const seconds = Math.max(1, Math.round(taken / 1000 * (1 - record.progress) / record.progress));
  return seconds < 90 ? `about ${seconds} s left` : `about ${Math.round(seconds / 60)} min left`;
}

// Draws a record's progress on its bar: the bar's value, its figure beside it, and the same for
// assistive technology (the figure itself is hidden from it, as the bar says it); then the time
// left, for a long conversion.
function show_progress(bar, figure, record, left) {
  bar.value = record.progress === null ? 0 : record.progress;
  bar.setAttribute('aria-valuenow', String(bar.value));
  const words = record.state === 'waiting' ? 'waiting' : how_far(record.progress, record.bytes);
  bar.setAttribute('aria-valuetext', words);
  figure.textContent = record.state === 'waiting' ? '' : words;
  left.textContent = time_left(record);
}

// The banner the program prints first: folded away in a finished record, so that its outcome and
// download stand at its top.
function split_banner(text) {
  const end = text.startsWith('\nwfconv') ? text.indexOf('\n\n', 1) : -1;
  return end < 0 ? ['', text] : [text.slice(0, end + 2), text.slice(end + 2)];
}

// A finished record's console as shown: the command's, less the program's notice that the record
// will take a while (by then it has), the rest as it is. The record keeps its console whole.
function without_notice(text) {
  const notice = converter.long_run_notice;
  const at = notice === '' ? -1 : text.indexOf(notice);
  return at < 0 ? text : text.slice(0, at) + text.slice(at + notice.length);
}

// A list of more than a few records scrolls in a box of its own, so that the page stays a screen or
// two tall and its controls at hand; the box can be scrolled by keyboard too.
const SCROLL_FROM = 4;
function fit_list() {
  const many = items.size >= SCROLL_FROM;
  if (many === results.classList.contains('many')) return;
  results.classList.toggle('many', many);
  if (many) results.setAttribute('tabindex', '0');
  else results.removeAttribute('tabindex');
}

const view = {
  added(record) {
    const item = element('li');
    items.set(record.id, item);
    results.append(item);
    fit_list();
    if (narrow.matches) scroll_pending = true;
    this.changed(record);
  },
  removed(record) {
    const item = items.get(record.id);
    items.delete(record.id);
    if (item) {
      if (item.dataset.url) URL.revokeObjectURL(item.dataset.url);
      item.remove();
    }
    fit_list();
  },
  progressed(record) {
    const item = items.get(record.id);
    const bar = item?.querySelector('progress');
    if (bar) show_progress(bar, item.querySelector('.figure'), record, item.querySelector('.left'));
  },
  changed(record) {
    const item = items.get(record.id);
    if (!item) return;
    if (item.dataset.url) URL.revokeObjectURL(item.dataset.url);
    // A control of the record that has the focus is drawn anew below: the focus goes on from it.
    const focused = item.contains(document.activeElement) ? document.activeElement.className : null;
    item.replaceChildren();
    delete item.dataset.url;
    item.dataset.state = record.state;
    // The program's outcome, for the tests and the page's benchmark: "none" while there is none.
    item.dataset.kind = record.outcome === null ? 'none' : record.outcome.kind;
    item.dataset.message = record.outcome === null ? '' : record.outcome.message;
    item.dataset.osError = record.outcome === null ? '' : String(record.outcome.os_error);
    item.dataset.rowsWritten = record.outcome === null ? '' : String(record.outcome.rows_written);
    const finished = FINISHED.has(record.state);
    item.classList.toggle('finished', finished);
    // A finished record's first line: its name, its outcome, its CSV's download and size.
    const line = element('div', {className: 'line'});
    item.append(line);
    line.append(element('h3', {textContent: record.name}));
    let words = STATE_WORDS[record.state];
    if (record.freeing) words += ': removing what it wrote';
    line.append(element('p', {className: `outcome outcome-${record.state}`, textContent: words}));
    // A failure's message line, as the program gave it, on the record's first line.
    if (record.state === 'failed' && record.outcome !== null && record.outcome.message !== '') {
      line.append(element('p', {className: 'message-line', textContent: record.outcome.message}));
    }
    if (!finished) {
      const bar = element('progress', {max: 1});
      bar.setAttribute('aria-label', 'Converting ' + record.name);
      const figure = element('span', {className: 'figure'});
      figure.setAttribute('aria-hidden', 'true');
      const left = element('span', {className: 'left'});
      show_progress(bar, figure, record, left);
      const cancel = element('button', {type: 'button', className: 'cancel', textContent: 'Cancel'});
      cancel.setAttribute('aria-label', 'Cancel ' + record.name);
      cancel.addEventListener('click', () => {
        converter.cancel(record);
        focus_after_cancel();
      });
      item.append(element('p', {className: 'running'}, [bar, ' ', figure, ' ', cancel, ' ', left]));
    }
    if (record.stopped !== null) {
      item.append(element('p', {className: 'stopped', textContent:
        `Stopped at ${how_far(record.stopped.progress, record.stopped.bytes)} of its CSV.`}));
    }
    if (record.failure) item.append(element('p', {className: 'page-failure', textContent: record.failure}));
    if (record.state === 'converted' || record.state === 'failed') {
      if (record.csv !== null) {
        const url = URL.createObjectURL(record.csv);
        item.dataset.url = url;
        const link = element('a', {href: url, download: record.csv_name, className: 'download',
                                   textContent: 'Download ' + record.csv_name});
        link.addEventListener('click', (event) => download(event, record, link));
        const parts = [link];
        if (record.partial) {
          parts.push(element('span', {className: 'partial', textContent:
            ` (partial: ${record.csv.size} bytes, the rows before the conversion failed)`}));
        } else {
          parts.push(element('span', {className: 'size', textContent: ` (${size_words(record.csv.size)})`}));
        }
        line.append(element('p', {className: 'offer'}, parts));
      } else if (record.gone) {
        item.append(element('p', {className: 'page-failure gone', textContent:
          `Its CSV, ${record.csv_name}, is gone: the browser removed it from its storage. Choose the ` +
          'record again to convert it once more.'}));
      }
      // The console and the picture: open for a record alone on the page, folded away in a list of
      // more, to be opened on demand (the record remembers which).
      const pictured = record.picture !== null && record.csv !== null;
      const more = element('details', {className: 'more'}, [
        element('summary', {textContent: pictured ? 'Messages and picture' : 'Messages'})]);
      more.open = record.open !== undefined ? record.open : converter.records.length <= 1;
      item.append(more);
      const [banner, rest] = split_banner(without_notice(record.console));
      if (banner !== '') {
        const folded = element('details', {className: 'banner'}, [element('summary', {textContent: 'Converter version'}),
                                                                  element('pre', {className: 'console', textContent: banner})]);
        more.append(folded);
      }
      const console_text = element('pre', {className: 'console', textContent: rest});
      if (rest !== '') more.append(console_text);
      if (pictured) {
        const canvas = element('canvas');
        canvas.setAttribute('role', 'img');
        canvas.setAttribute('aria-label', (record.unscaled ? 'Raw values against the index' :
                                           'Volts against time') + ' of ' + record.name);
        canvas.picture = record.picture;
        canvas.unscaled = record.unscaled;
        more.append(canvas);
        draw(canvas);
      }
      // Drawn again once shown: folded, it had no width of its own.
      more.addEventListener('toggle', () => {
        record.open = more.open;
        if (more.open) more.querySelectorAll('canvas').forEach(draw);
      });
      item.dataset.status = record.state === 'converted' ? '1' : '0';
      item.dataset.seconds = String(record.seconds);
      item.dataset.heapBytes = String(record.heap_bytes);
      if (record.spent) item.dataset.spent = JSON.stringify(record.spent);
      if (scroll_pending) {
        scroll_pending = false;
        item.scrollIntoView({block: 'start'});
      }
    } else if (record.state === 'cancelled') {
      item.dataset.status = 'cancelled';
    }
    update_summary();
    if (focused !== null) focus_after_redraw(item, focused);
  },
};

const converter = new Converter(open_storage(), view);

// What the page does with its CSVs, in words: those of a page with storage are in the page's
// HTML, there at the first paint; the others written at once where the browser offers none
// (nothing moves when the storage is opened), and either again only should the storage turn out
// otherwise.
const STORED_WORDS = storage_notice.textContent.replace(/\s+/g, ' ').trim();
function storage_words(stored) {
  return stored ? STORED_WORDS :
    'Opened from a folder, the page has no storage of its own: each CSV is held in memory, ' +
    `${size_words(MEMORY_BUDGET)} of CSVs at most, and a record whose CSV may not fit is not converted. ` +
    'Served from a web server, the page writes its CSVs to disk.';
}
const storage_likely = /^https?:$/.test(location.protocol) && Boolean(navigator.storage?.getDirectory);
// Left as the HTML has it where it says so already: text written anew would be painted anew, late.
if (!storage_likely) storage_notice.textContent = storage_words(false);

converter.ready.then((kept) => {
  if ((kept !== null) !== storage_likely) storage_notice.textContent = storage_words(kept !== null);
  if (kept === null) return;
  // A page reloaded during a conversion may still hold its lock for a moment: asked again.
  (async () => {
    for (let wait = 1000; wait <= 16000 && (await sweep(kept, (folder) => converter.take_over(folder)).catch(() => 0)) > 0; wait *= 2) await sleep(wait);
  })();
});

// Served, the page installs and works offline through its manifest and service worker; opened
// from a folder it needs neither (and the browser would refuse the manifest there).
if (/^https?:$/.test(location.protocol)) {
  document.head.append(element('link', {rel: 'manifest', href: 'manifest.webmanifest'}));
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
}

function update_summary() {
  const had_focus = document.activeElement;
  const counts = converter.counts();
  const done = counts.converted + counts.failed + counts.cancelled;
  summary.textContent = counts.all === 0 ? 'No record yet.' :
    `${done} of ${counts.all} records done: ${counts.converted} converted, ${counts.failed} failed` +
    (counts.cancelled > 0 ? `, ${counts.cancelled} cancelled.` : '.');
  download_all.disabled = converter.zipping || counts.csvs < 2 || done !== counts.all;
  zip_reason.textContent = !download_all.disabled || converter.zipping || counts.all === 0 ? '' :
    counts.csvs < 2 ? 'A ZIP takes two converted CSVs or more: download a single CSV from its record.' :
    'The ZIP can be made once every record is done.';
  clear_results.disabled = converter.zipping || done === 0;
  cancel_all.disabled = counts.waiting + counts.converting === 0;
  // A button turned off while it had the focus would leave it to the body.
  if (had_focus !== null && had_focus.disabled) {
    if (had_focus === download_all && converter.zipping) return;  // the ZIP's Cancel takes it
    (!cancel_all.disabled ? cancel_all : !clear_results.disabled ? clear_results : drop_zone).focus();
  }
}

// The focus of a record's control that was drawn anew goes to the record's control of the same
// kind when it is still there (a Cancel of a record that went from waiting to converting), then to
// its download (a record that finished), then on as after a Cancel.
function focus_after_redraw(item, kind) {
  const same = kind === '' ? null : item.querySelector(`.${kind.split(' ')[0]}`);
  const next = same || item.querySelector('a.download');
  if (next !== null) next.focus();
  else focus_after_cancel();
}

// Focus goes on to the next record's Cancel, or to the next sensible control.
function focus_after_cancel() {
  const next = results.querySelector('button.cancel');
  if (next !== null) next.focus();
  else if (!clear_results.disabled) clear_results.focus();
  else drop_zone.focus();
}

// A download checks that the CSV is still there first; one the browser removed says so instead.
async function download(event, record, link) {
  if (link.dataset.checked === 'yes') return;  // the click below, after the check
  event.preventDefault();
  if (!(await converter.check(record))) {
    (items.get(record.id)?.querySelector('.gone') || drop_zone).focus();
    return;
  }
  link.dataset.checked = 'yes';
  link.click();
  delete link.dataset.checked;
  record.downloaded = true;
}

// Opened from a folder, the CSVs are in memory and go with the page; served where the browser
// did not promise to keep the page's storage, it may empty it whenever the disk runs full:
// leaving the page (a reload, the tab closed) with a CSV not yet downloaded asks first. Served in
// a persistent storage, they stay and are listed again.
addEventListener('beforeunload', (event) => {
  if (converter.storage && converter.storage.persisted) return;
  if (!converter.records.some((record) => record.csv !== null && !record.downloaded)) return;
  event.preventDefault();
  event.returnValue = '';
});

// The colours of the picture follow the page's, dark mode included.
function draw(canvas) {
  const picture = canvas.picture;
  const style = getComputedStyle(canvas);
  const ink = style.color;
  const ground = style.backgroundColor;
  const line = style.getPropertyValue('--plot-line').trim() || '#1a5fb4';
  const band = style.getPropertyValue('--plot-band').trim() || '#99c1f1';
  const scale = window.devicePixelRatio || 1;
  // Drawn at the size it is shown, so that its labels keep their size on a phone.
  const shown = canvas.clientWidth || 768;
  canvas.width = Math.round(shown * scale);
  canvas.height = Math.round(Math.max(200, Math.min(300, shown * 0.45)) * scale);
  const context = canvas.getContext('2d');
  context.setTransform(scale, 0, 0, scale, 0, 0);
  const width = canvas.width / scale;
  const height = canvas.height / scale;
  const margin = {left: 70, right: 10, top: 10, bottom: 30};
  context.fillStyle = ground;
  context.fillRect(0, 0, width, height);
  const count = picture.x.length;
  context.fillStyle = ink;
  context.font = '12px sans-serif';
  if (count === 0) {
    context.fillText('no rows', width / 2 - 20, height / 2);
    return;
  }
  const one = count === 1;  // one row: a dot in the middle
  const finite = (values) => values.filter(Number.isFinite);
  const xs = finite(picture.x);
  const ys = finite(picture.low.concat(picture.high));
  let [x0, x1] = [Math.min(...xs), Math.max(...xs)];
  let [y0, y1] = [Math.min(...ys), Math.max(...ys)];
  if (x0 === x1) { x0 -= 1; x1 += 1; }
  if (y0 === y1) { y0 -= 1; y1 += 1; }
  const px = (x) => margin.left + (x - x0) / (x1 - x0) * (width - margin.left - margin.right);
  const py = (y) => height - margin.bottom - (y - y0) / (y1 - y0) * (height - margin.top - margin.bottom);
  context.strokeStyle = '#888';
  context.strokeRect(margin.left, margin.top, width - margin.left - margin.right,
                     height - margin.top - margin.bottom);
  context.fillText(String(y1.toPrecision(4)), 4, margin.top + 10);
  context.fillText(String(y0.toPrecision(4)), 4, height - margin.bottom);
  context.fillText(String(x0.toPrecision(4)), margin.left, height - 10);
  context.fillText(String(x1.toPrecision(4)), width - margin.right - 60, height - 10);
  // The axes' names, with their units.
  context.fillText(canvas.unscaled ? 'sample index' : 'time (s)', width / 2, height - 10);
  context.save();
  context.translate(14, margin.top + (height - margin.top - margin.bottom) / 2);
  context.rotate(-Math.PI / 2);
  context.textAlign = 'center';
  context.fillText(canvas.unscaled ? 'raw value' : 'voltage (V)', 0, 0);
  context.restore();
  context.beginPath();
  if (one) {
    context.arc(px(picture.x[0]), py(picture.low[0]), 4, 0, 2 * Math.PI);
    context.fillStyle = line;
    context.fill();
  } else if (picture.envelope) {
    context.moveTo(px(picture.x[0]), py(picture.high[0]));
    for (let k = 1; k < count; ++k) context.lineTo(px(picture.x[k]), py(picture.high[k]));
    for (let k = count - 1; k >= 0; --k) context.lineTo(px(picture.x[k]), py(picture.low[k]));
    context.closePath();
    context.fillStyle = band;
    context.fill();
  } else {
    context.moveTo(px(picture.x[0]), py(picture.low[0]));
    for (let k = 1; k < count; ++k) context.lineTo(px(picture.x[k]), py(picture.low[k]));
  }
  context.strokeStyle = line;
  context.stroke();
}
const redraw = () => results.querySelectorAll('canvas').forEach(draw);
dark.addEventListener('change', redraw);
let shown_width = innerWidth;
addEventListener('resize', () => {
  if (innerWidth === shown_width) return;
  shown_width = innerWidth;
  redraw();
});
// A CSV the browser removed while the page was out of sight says so when it is back.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') converter.check_all();
});

chosen.addEventListener('change', () => {
  converter.add(Array.from(chosen.files), raw.checked);
  chosen.value = '';
});
drop_zone.addEventListener('click', () => chosen.click());
drop_zone.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    chosen.click();
  }
});
drop_zone.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop_zone.classList.add('over');
});
drop_zone.addEventListener('dragleave', () => drop_zone.classList.remove('over'));
drop_zone.addEventListener('drop', (event) => {
  event.preventDefault();
  drop_zone.classList.remove('over');
  converter.add(Array.from(event.dataTransfer.files), raw.checked);
});

// zip.js, loaded the first time a ZIP is asked for: the page does without it until then.
let zip_loaded = null;
function load_zip() {
  zip_loaded ||= new Promise((loaded, failed) => {
    const script = element('script', {src: 'zip.js'});
    script.onload = () => {
      zip.configure({useWebWorkers: false});
      loaded();
    };
    script.onerror = () => {
      zip_loaded = null;
      script.remove();
      failed(new ZipFailure("the page's ZIP code could not be loaded"));
    };
    document.head.append(script);
  });
  return zip_loaded;
}
download_all.addEventListener('click', async () => {
  converter.zipping = true;
  update_summary();
  zip_failure.textContent = '';
  zip_progress.value = 0;
  zip_state.hidden = false;
  const abort = new AbortController();
  zip_cancel.onclick = () => abort.abort();
  zip_cancel.focus();
  try {
    const url = await converter.make_zip(abort.signal, (value) => { zip_progress.value = value; });
    const link = element('a', {href: url, download: 'wfconv-csv.zip'});
    document.body.append(link);
    link.click();
    link.remove();
  } catch (error) {
    zip_failure.textContent = error.message === 'cancelled' ? 'The ZIP was cancelled.' :
      `The ZIP could not be made (${error.message || error.name || error}): download the CSVs one by one.` +
      (converter.records.some((record) => record.gone) ? ' Some CSVs are gone; their records say so.' : '');
  } finally {
    zip_state.hidden = true;
    converter.zipping = false;
    update_summary();
    (download_all.disabled ? drop_zone : download_all).focus();
  }
});

only_failed.addEventListener('change', () => results.classList.toggle('only-failed', only_failed.checked));

clear_results.addEventListener('click', () => {
  converter.clear().then(update_summary);
  update_summary();
  drop_zone.focus();
});

cancel_all.addEventListener('click', () => {
  converter.cancel_all();
  focus_after_cancel();
});

// For the page's tests: the converter, to wait until what it removes is gone.
window.wfconv_converter = converter;
