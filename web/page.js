// The page: records chosen or dropped are converted one after another in a Web Worker made from
// the bundled source (so that the page works opened from a local folder as from any static
// host), and each gets its console text, its outcome, a download of its CSV and its picture.
/* global WFCONV_WORKER_SOURCE */
'use strict';

const worker_url = URL.createObjectURL(new Blob([WFCONV_WORKER_SOURCE], {type: 'text/javascript'}));
let worker = null;
const chosen = document.getElementById('records');
const drop_zone = document.getElementById('drop-zone');
const raw = document.getElementById('raw');
const results = document.getElementById('results');
const summary = document.getElementById('summary');
const download_all = document.getElementById('download-all');

const storage_notice = document.getElementById('storage-notice');
const clear_results = document.getElementById('clear-results');
const cancel_all = document.getElementById('cancel-all');

const conversions = [];  // in the order chosen: {file, item, done, status, csv, csv_name}
const waiting = [];
let busy = null;  // the entry being converted

// A new worker, for the first record and after one that stopped: the next record is unaffected.
function start_worker() {
  worker = new Worker(worker_url);
  worker.onmessage = finished;
  worker.onerror = (event) => {
    event.preventDefault();
    worker_stopped(`The page's converter stopped (${event.message || 'no reason given'}).`);
  };
  worker.onmessageerror = () => worker_stopped("The page's converter sent what could not be read.");
}

function worker_stopped(words) {
  worker.terminate();
  start_worker();
  if (busy === null) return;
  finished({data: {id: busy.id, done: true, status: 0, console: '', failure: words, csv: null,
                   stored: null, csv_name: '', csv_bytes: 0, heap_bytes: 0, picture: null}});
}

// The page's own folder in the origin-private file system, where the worker writes each CSV to
// disk, held by a lock for as long as the page lives; folders that no page holds any more (a
// closed tab) are removed. Null where the page has no storage: opened from a folder, the CSVs
// are held in memory instead, and the page says so.
const storage = (async () => {
  try {
    if (!navigator.storage || !navigator.storage.getDirectory || !navigator.locks) return null;
    const root = await navigator.storage.getDirectory();
    const name = 'wfconv-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2);
    await new Promise((held) => {
      navigator.locks.request(name, () => {
        held();
        return new Promise(() => {});  // held until the page goes
      });
    });
    const folder = await root.getDirectoryHandle(name, {create: true});
    for await (const [other] of root.entries()) {
      if (!other.startsWith('wfconv-') || other === name) continue;
      navigator.locks.request(other, {ifAvailable: true}, async (lock) => {
        if (lock !== null) await root.removeEntry(other, {recursive: true}).catch(() => {});
      });
    }
    return {name, folder};
  } catch (error) {
    return null;
  }
})();
start_worker();  // its program is made while the page waits for records
storage.then((kept) => {
  storage_notice.textContent = kept !== null ?
    'The CSVs are written to this browser\'s storage for the page, on disk, until the page is closed or they are cleared.' :
    'Opened from a folder, the page has no storage of its own: each CSV is held in memory, and a ' +
    'CSV of more than about 1.5 GB may not be offered whole. Served from a web server, the page ' +
    'writes its CSVs to disk.';
});

// Served, the page installs and works offline through its service worker; opened from a folder
// it needs none.
if ('serviceWorker' in navigator && /^https?:$/.test(location.protocol)) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

function element(tag, properties, children) {
  const made = Object.assign(document.createElement(tag), properties || {});
  for (const child of children || []) made.append(child);
  return made;
}

function add_records(files) {
  for (const file of files) {
    const entry = {id: conversions.length, file, unscaled: raw.checked, done: false};
    entry.progress = element('progress', {max: 1, value: 0});
    entry.progress.setAttribute('aria-label', 'Converting ' + file.name);
    entry.outcome = element('p', {textContent: 'Waiting.'});
    entry.item = element('li', {}, [element('h3', {textContent: file.name}), entry.outcome,
                                    entry.progress]);
    results.append(entry.item);
    conversions.push(entry);
    waiting.push(entry);
  }
  update_summary();
  next();
}

async function next() {
  if (busy !== null || waiting.length === 0) return;
  const entry = waiting.shift();
  busy = entry;
  const kept = await storage;
  if (worker === null) start_worker();
  entry.outcome.textContent = 'Converting.';
  entry.started = performance.now();
  entry.stored_name = `csv-${entry.id}.csv`;
  entry.cancel = element('button', {type: 'button', textContent: 'Cancel'});
  entry.cancel.addEventListener('click', () => cancel(entry));
  entry.item.append(entry.cancel);
  update_summary();
  worker.postMessage({id: entry.id, file: entry.file, unscaled: entry.unscaled,
                      folder: kept !== null ? kept.name : null, stored_name: entry.stored_name});
}

// Ends a waiting or running conversion: a running one's worker goes, with what it wrote.
function cancel(entry) {
  if (entry.done) return;
  const index = waiting.indexOf(entry);
  if (index >= 0) waiting.splice(index, 1);
  if (busy === entry) {
    worker.terminate();
    worker = null;
    busy = null;
    forget_stored(entry);
  }
  entry.done = true;
  entry.cancelled = true;
  entry.status = 0;
  entry.csv = null;
  entry.csv_name = '';
  entry.outcome.textContent = 'cancelled';
  entry.outcome.className = 'outcome-failed';
  if (entry.cancel) entry.cancel.remove();
  entry.item.dataset.status = 'cancelled';
  update_summary();
  next();
}

// Removes what the page stored for an entry.
async function forget_stored(entry) {
  const kept = await storage;
  if (kept !== null && entry.stored_name) {
    await kept.folder.removeEntry(entry.stored_name).catch(() => {});
  }
}

// The CSV the worker kept, once it is known to be there whole and readable: the file on disk or
// the Blob in memory; otherwise what went wrong, in the page's words.
async function offered_csv(message) {
  try {
    let csv = message.csv;
    if (message.stored !== null) {
      const kept = await storage;
      csv = await (await kept.folder.getFileHandle(message.stored)).getFile();
    }
    if (csv === null) return {csv: null, failure: ''};
    if (csv.size !== message.csv_bytes) {
      return {csv: null, failure: `The CSV could not be kept whole: ${csv.size} of its ` +
                                  `${message.csv_bytes} bytes are there.`};
    }
    if (csv.size > 0) await csv.slice(csv.size - 1).arrayBuffer();  // a Blob that cannot be read throws
    return {csv, failure: ''};
  } catch (error) {
    return {csv: null, failure: `The CSV cannot be offered (${error.name}): the browser could not ` +
                                'keep it. Serve the page from a web server to keep CSVs on disk.'};
  }
}

function update_summary() {
  const live = conversions.filter((entry) => !entry.cleared);
  const done = live.filter((entry) => entry.done);
  const converted = done.filter((entry) => entry.status === 1).length;
  summary.textContent = live.length === 0 ? 'No record yet.' :
    `${done.length} of ${live.length} records done: ${converted} converted, ` +
    `${done.length - converted} failed.`;
  download_all.disabled = zipping || done.length < 2 || done.length !== live.length;
  clear_results.disabled = zipping || done.length === 0;
  cancel_all.disabled = done.length === live.length;
}

// Volts against time, or raw values against the index; an envelope as the band between its
// two values, as wfconv-plot draws them.
function draw(canvas, picture, unscaled) {
  const context = canvas.getContext('2d');
  const width = canvas.width;
  const height = canvas.height;
  const margin = {left: 70, right: 10, top: 10, bottom: 30};
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, height);
  const count = picture.x.length;
  context.fillStyle = '#1b1b1b';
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
  context.fillText(unscaled ? 'index' : 'seconds', width / 2, height - 10);
  context.beginPath();
  if (one) {
    context.arc(px(picture.x[0]), py(picture.low[0]), 4, 0, 2 * Math.PI);
    context.fillStyle = '#1a5fb4';
    context.fill();
  } else if (picture.envelope) {
    context.moveTo(px(picture.x[0]), py(picture.high[0]));
    for (let k = 1; k < count; ++k) context.lineTo(px(picture.x[k]), py(picture.high[k]));
    for (let k = count - 1; k >= 0; --k) context.lineTo(px(picture.x[k]), py(picture.low[k]));
    context.closePath();
    context.fillStyle = '#99c1f1';
    context.fill();
  } else {
    context.moveTo(px(picture.x[0]), py(picture.low[0]));
    for (let k = 1; k < count; ++k) context.lineTo(px(picture.x[k]), py(picture.low[k]));
  }
  context.strokeStyle = '#1a5fb4';
  context.stroke();
}

async function finished(event) {
  const message = event.data;
  const entry = conversions[message.id];
  if (entry === undefined || entry.done || entry.cleared) return;
  if (!message.done) {
    entry.progress.value = message.progress;
    return;
  }
  entry.done = true;
  // A CSV whose bytes could not all be kept is not offered at all.
  const offered = message.keep_failed ? {csv: null, failure: ''} : await offered_csv(message);
  if (offered.csv === null && message.status === 1) message.status = 0;
  if (offered.failure !== '') message.failure = offered.failure;
  if (offered.csv === null) forget_stored(entry);
  message.csv = offered.csv;
  if (entry.cancel) entry.cancel.remove();
  Object.assign(entry, message, {done: true});
  entry.progress.value = 1;
  entry.outcome.textContent = message.status === 1 ? 'converted' : 'failed';
  entry.outcome.className = message.status === 1 ? 'outcome-converted' : 'outcome-failed';
  if (message.failure) {
    entry.item.append(element('p', {className: 'page-failure', textContent: message.failure}));
  }
  const console_text = element('pre', {className: 'console', textContent: message.console});
  console_text.setAttribute('aria-label', 'Messages of wfconv for ' + entry.file.name);
  entry.item.append(console_text);
  if (message.csv !== null && message.csv_name !== '') {
    entry.url = URL.createObjectURL(message.csv);
    const link = element('a', {href: entry.url, download: message.csv_name,
                               textContent: 'Download ' + message.csv_name});
    link.className = 'download';
    entry.item.append(element('p', {}, [link]));
  }
  if (message.picture) {
    const canvas = element('canvas', {width: 768, height: 300});
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', (entry.unscaled ? 'Raw values against the index' :
                                       'Volts against time') + ' of ' + entry.file.name);
    entry.item.append(canvas);
    draw(canvas, message.picture, entry.unscaled);
  }
  entry.item.dataset.heapBytes = String(message.heap_bytes);
  entry.item.dataset.seconds = String((performance.now() - entry.started) / 1000);
  entry.item.dataset.status = String(message.status);
  busy = null;
  update_summary();
  next();
}

chosen.addEventListener('change', () => {
  add_records(Array.from(chosen.files));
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
  add_records(Array.from(event.dataTransfer.files));
});

// All CSVs in one ZIP, stored as they are and streamed from their files (ZIP64 beyond 4 GiB):
// served, into a file of the page's storage on disk, offered once it is there whole; from a
// folder, into memory, where more than ZIP_MOST_BYTES of CSVs is refused. It shows its progress,
// can be cancelled, and says why it failed; the button works again in every case.
/* global zip */
const zip_failure = document.getElementById('zip-failure');
const zip_state = document.getElementById('zip-state');
const zip_progress = document.getElementById('zip-progress');
const zip_cancel = document.getElementById('zip-cancel');
const ZIP_MOST_BYTES = 1.5e9;
const ZIP64_FROM = 0xf0000000;  // bytes of CSVs from which every entry is written in ZIP64
let zipping = false;
let zips_made = 0;
const zips_kept = [];
zip.configure({useWebWorkers: false});
download_all.addEventListener('click', async () => {
  zipping = true;
  update_summary();
  zip_failure.textContent = '';
  zip_progress.value = 0;
  zip_state.hidden = false;
  const abort = new AbortController();
  zip_cancel.onclick = () => abort.abort();
  const kept = await storage;
  let stored = null;  // the ZIP's file in the page's storage, while it is made
  try {
    const entries = conversions.filter((entry) => !entry.cleared && entry.csv && entry.csv_name !== '');
    const total = entries.reduce((sum, entry) => sum + entry.csv.size, 0);
    if (kept === null && total > ZIP_MOST_BYTES) {
      throw new RangeError(`the CSVs hold ${(total / 1e9).toFixed(2)} GB, more than a ZIP made ` +
                           `in memory can take (${(ZIP_MOST_BYTES / 1e9).toFixed(1)} GB)`);
    }
    let target;
    if (kept !== null) {
      const name = `zip-${++zips_made}.zip`;
      const handle = await kept.folder.getFileHandle(name, {create: true});
      stored = {name, handle, writable: await handle.createWritable()};
      target = stored.writable;
    } else {
      target = new zip.BlobWriter('application/zip');
    }
    const writer = new zip.ZipWriter(target, {level: 0, zip64: total >= ZIP64_FROM, signal: abort.signal});
    const taken = new Set();
    let done = 0;
    for (const entry of entries) {
      let name = entry.csv_name;
      for (let k = 2; taken.has(name); ++k) name = entry.csv_name.replace(/\.csv$/, `-${k}.csv`);
      taken.add(name);
      await writer.add(name, new zip.BlobReader(entry.csv), {
        signal: abort.signal,
        onprogress: (progress) => { zip_progress.value = total > 0 ? (done + progress) / total : 1; },
      });
      done += entry.csv.size;
    }
    const made = await writer.close();
    const archive = stored !== null ? await stored.handle.getFile() : made;
    if (archive.size > 0) await archive.slice(archive.size - 1).arrayBuffer();  // it can be read
    if (stored !== null) {
      zips_kept.push(stored.name);  // kept, as the CSVs are, until the results are cleared
      stored = null;
    }
    const link = element('a', {href: URL.createObjectURL(archive), download: 'wfconv-csv.zip'});
    document.body.append(link);
    link.click();
    link.remove();
  } catch (error) {
    zip_failure.textContent = abort.signal.aborted ? 'The ZIP was cancelled.' :
      `The ZIP could not be made (${error.message || error.name || error}): download the CSVs one by one.`;
    if (stored !== null) {
      await stored.writable.abort().catch(() => {});
      await kept.folder.removeEntry(stored.name).catch(() => {});
    }
  } finally {
    zip_state.hidden = true;
    zipping = false;
    update_summary();
  }
});

// Clears the records done, freeing what the page stored for them; waiting and running ones stay.
clear_results.addEventListener('click', async () => {
  const kept = await storage;
  for (const name of zips_kept.splice(0)) {
    if (kept !== null) kept.folder.removeEntry(name).catch(() => {});
  }
  for (const entry of conversions) {
    if (!entry.done || entry.cleared) continue;
    entry.cleared = true;
    entry.item.remove();
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.csv = null;
    forget_stored(entry);
  }
  update_summary();
});

cancel_all.addEventListener('click', () => {
  for (const entry of waiting.slice()) cancel(entry);
  if (busy !== null) cancel(busy);
});
