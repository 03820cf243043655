// The conversion's Web Worker: one record a message. The record's bytes are read as the program
// asks for them, a few MiB at a time, never whole; the program's own run converts it, and its CSV
// is written as it comes out into the file the page made for it in its storage (the
// origin-private file system), or, where the page has none (opened from a folder), gathered into
// a Blob of parts in memory. The console text, the run's outcome as the program gives it (its kind,
// message line, system error and rows written) and the points of its picture go back with it.
// The run is one synchronous task, so the worker hears no message until it ends, and Chromium ends
// a terminated worker only after its task or two seconds: the page says "stop" by removing a
// one-byte file of its storage (the go file) instead, which the run looks at as it goes.
// createWfconv comes from the wasm build, bundled before this file.
/* global createWfconv */
'use strict';

const PICTURE_POINTS = 2000;  // rows kept for the picture: one in n
const READ_AHEAD = 16 * 1024 * 1024;  // bytes of the record taken from it at once
const PART_SIZE = 4 * 1024 * 1024;  // the CSV's chunks are gathered into parts this large
// How often the run looks whether the page still wants it: a look costs 0.6 to 0.8 ms in a busy run
// (a read of the go file through the browser), so it is not made for every chunk of the CSV,
// which come every half millisecond or so; a cancel stops the bytes within about this time.
const LOOK_EVERY_MS = 20;
const PROGRESS_EVERY_MS = 100;  // the page hears how far the run is at most this often
// What a read of the record returns once the page said stop: the program's own word for a read
// that a stop request ended (READ_STOPPED of its file services), which its web build passes
// through, so that the run ends with the outcome "stopped" at its next read.
const READ_STOPPED = -2;
// Makes the program and tells the page, once it is made, the long-record notice its console
// may hold, in the program's own words, for the page to leave out of a finished record's console.
function make_program() {
  const made = createWfconv();
  made.then((module) => {
    self.postMessage({long_run_notice: module.ccall('wfconv_long_run_notice', 'string', [], [])});
  }).catch(() => {});
  return made;
}
// The program, made as the worker starts, before the first record comes; made anew after a run
// that stopped inside it.
let wfconv = make_program();

// The rows the header claims and whether they are envelope pairs, for the progress and the
// picture's step, as the program's own reader takes them, and the most bytes its CSV can take.
function header_facts(module, file, unscaled) {
  const block = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(0, 512)));
  const samples = module.ccall('wfconv_header_samples', 'number', ['array', 'number'], [block, block.length]);
  const envelope = module.ccall('wfconv_header_envelope', 'number', ['array', 'number'], [block, block.length]) === 1;
  const most_bytes = module.ccall('wfconv_csv_most_bytes', 'number', ['array', 'number', 'number', 'number'],
                                  [block, block.length, unscaled ? 1 : 0, file.size]);
  const rows = Math.max(0, samples);
  return {rows: envelope ? Math.ceil(rows / 2) : rows, envelope, most_bytes};
}

// True when the record's bytes can be read at all: a record that went away after it was chosen
// cannot (Chromium may give such a file a size of 0, which would read as an empty record).
function can_open(file) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    return true;
  } catch (error) {
    return false;
  }
}

// About how many rows a chunk of the CSV holds, from the rows of its first ROW_SAMPLE bytes: rows
// grow longer as the index gains digits, so the first chunk's length of a row would not do for
// the last, and counting every row would cost a pass over every byte.
const ROW_SAMPLE = 2048;
function rows_in(chunk) {
  const sample = Math.min(chunk.length, ROW_SAMPLE);
  let rows = 0;
  for (let at = chunk.indexOf(10); at >= 0 && at < sample; at = chunk.indexOf(10, at + 1)) rows += 1;
  return rows === 0 ? 0 : rows * chunk.length / sample;
}

const ascii = (bytes) => String.fromCharCode.apply(null, bytes);

// Keeps the rows that start first after every stride-th byte of the CSV, arriving in chunks: as
// evenly spread as the rows themselves, without reading every row. The stride comes from the
// count the header claims, and doubles, every other point kept, should twice PICTURE_POINTS be
// kept; the first PICTURE_POINTS rows are kept as well, and are the picture when the rows came
// fewer than the count claimed: a picture for every record with rows.
class PictureRows {
  constructor() {
    this.stride = 1;
    this.head = {x: [], low: [], high: []};
    this.head_at = 0;  // the CSV offset from which the head takes its next row
    this.next = 0;      // the CSV offset after which the next kept row starts
    this.base = 0;      // the CSV offset of the chunk at hand
    this.partial = null;  // a kept row that the chunk before cut off
    this.x = [];
    this.low = [];
    this.high = [];
  }
  add(bytes) {
    this.add_head(bytes);
    let at = 0;
    if (this.partial !== null) {
      const end = bytes.indexOf(10);
      if (end < 0) {
        if (this.partial.length < 64) this.partial += ascii(bytes.subarray(0, 64));
        this.base += bytes.length;
        return;
      }
      this.keep(this.partial + ascii(bytes.subarray(0, end)));
      this.partial = null;
      at = end + 1;
    }
    while (this.next < this.base + bytes.length) {
      let start = Math.max(at, this.next - this.base);
      if (this.base + start > 0) {
        const before = bytes.indexOf(10, Math.max(0, start - 1));
        if (before < 0) break;  // the row starts in a later chunk
        start = before + 1;
      }
      this.next = Math.max(this.next + this.stride, this.base + start + 1);
      const end = bytes.indexOf(10, start);
      if (end < 0) {
        this.partial = ascii(bytes.subarray(start, start + 64));
        break;
      }
      this.keep(ascii(bytes.subarray(start, end)));
      at = end + 1;
    }
    this.base += bytes.length;
  }
  // The first rows, every one, up to PICTURE_POINTS of them (a row cut by a chunk's end is left).
  add_head(bytes) {
    if (this.head.x.length >= PICTURE_POINTS) return;
    let start = this.head_at - this.base;
    if (start < 0) start = bytes.indexOf(10) + 1;  // past the rest of the row the last chunk cut
    if (start === 0 && this.base > 0) return;  // a row longer than the chunk
    while (this.head.x.length < PICTURE_POINTS) {
      const end = bytes.indexOf(10, start);
      if (end < 0) break;
      PictureRows.parse(ascii(bytes.subarray(start, end)), this.head);
      start = end + 1;
    }
    this.head_at = this.base + start;
  }
  // The points drawn: the spread rows, or the first ones when there were more of those.
  points() {
    return this.head.x.length > this.x.length ? this.head : {x: this.x, low: this.low, high: this.high};
  }
  static parse(line, into) {
    const fields = line.trim().split(',').map(Number);
    if (fields.length < 2 || fields.some(Number.isNaN)) return;
    into.x.push(fields[0]);
    into.low.push(fields[1]);
    into.high.push(fields.length > 2 ? fields[2] : fields[1]);
  }
  keep(line) {
    PictureRows.parse(line, this);
    if (this.x.length >= 2 * PICTURE_POINTS) {
      const every_other = (values) => values.filter((value, k) => k % 2 === 0);
      this.x = every_other(this.x);
      this.low = every_other(this.low);
      this.high = every_other(this.high);
      this.stride *= 2;
    }
  }
}

// The go file the page made for the run, given its one byte; resolves to a snapshot of it, taken
// while it is there, or false when the page has removed it already (cancelled meanwhile), or null
// where there is none (no storage, or no room for its byte).
async function open_go(handle) {
  if (handle === null) return null;
  try {
    const access = await handle.createSyncAccessHandle();
    try {
      if (access.write(new Uint8Array([1]), {at: 0}) !== 1) return null;
    } finally {
      access.close();
    }
    return await handle.getFile();
  } catch (error) {
    return error.name === 'NotFoundError' ? false : null;
  }
}

// True once the page has removed the go file, a snapshot of one byte taken while it was there:
// it can no longer be read. Never true where the page has no storage (no go file).
function page_said_stop(go) {
  if (go === false) return true;
  if (go === null) return false;
  try {
    new FileReaderSync().readAsArrayBuffer(go);
    return false;
  } catch (error) {
    return true;
  }
}

// The CSV's file the page made in its storage, open for synchronous writes from its start; null
// where the page has no storage.
async function open_storage(handle) {
  if (handle === null) return null;
  const access = await handle.createSyncAccessHandle();
  access.truncate(0);
  return access;
}

// What the page shows of a conversion that could not run to its end on the page's side.
// It has no outcome: the program's run did not end (or never began).
function failure(words, too_big = null) {
  return {done: true, outcome: null, console: '', failure: words, csv: null, csv_name: '', csv_bytes: 0,
          read_error: null, keep_error: null, heap_bytes: 0, picture: null, progress: null, too_big};
}

self.onmessage = (event) => {
  const heard_at = performance.now();
  // `budget`: the most bytes of CSV the page holds in memory, where it has no storage (null there
  // is none): a record whose CSV may take more is not converted.
  const {file, unscaled, handle, go: go_handle = null, budget = null} = event.data;
  let go = null;
  if (wfconv === null) wfconv = make_program();
  let storage = null;
  // The program, the CSV's file and the go file, all at once.
  Promise.all([wfconv, open_storage(handle), open_go(go_handle)]).then(([module, access, go_file]) => {
    storage = access;
    go = go_file;
    return module;
  }).then((module) => {
    // A record that cannot be read is no record of that name: the program's open fails, with its
    // own message, as the command's does for a file that is not there.
    const opens = can_open(file);
    let facts = {rows: 0, envelope: false, most_bytes: 0};
    let bytes = 0;  // of the CSV, kept
    let fraction = null;  // of the rows the header claims, written, once known
    let rows_written = 0;  // an estimate, from a sample of each chunk
    // Milliseconds of the run, and of its reads of the record, its CSV's writes, the picture's rows
    // and the looks for a stop inside it (and how many looks), for the page's benchmark; and the
    // worker's own before the run (the CSV's file opened, the header read) and after it.
    const spent = {run: 0, read: 0, write: 0, picture: 0, look: 0, looks: 0, before: 0, after: 0};
    // Looks whether the page still wants the run, at most every LOOK_EVERY_MS; when it does not,
    // closes the CSV's file at once, so that no byte more reaches it. The run then ends at its next
    // read, with the outcome "stopped", which the page hears with the rest.
    let looked = -Infinity;
    let told_to_stop = false;
    const stop_asked = () => {
      if (told_to_stop) return true;
      const now = performance.now();
      if (now - looked < LOOK_EVERY_MS) return false;
      looked = now;
      const said = page_said_stop(go);
      spent.look += performance.now() - now;
      spent.looks += 1;
      if (!said) return false;
      told_to_stop = true;
      if (storage !== null) storage.close();
      storage = null;
      return true;
    };
    try {
      if (opens) facts = header_facts(module, file, unscaled);
    } catch (error) {
      // The record changed since: the program's own reads say so.
    }
    if (handle === null && budget !== null && facts.most_bytes > budget) {
      self.postMessage(failure('', {most_bytes: facts.most_bytes, budget}));
      return;
    }
    let read_at = 0;  // the record's next byte for the program
    let cache = new Uint8Array(0);
    let cache_at = 0;
    let read_error = null;
    module.recordName = () => (opens ? file.name : null);
    // A read that fails (the file changed or went away on disk) is a read error of the
    // program's, which ends the run through its own messages and closes its files.
    module.readRecord = (into, size) => {
      if (read_error !== null) return -1;
      if (stop_asked()) return READ_STOPPED;
      if (read_at >= cache_at + cache.length) {
        cache_at = read_at;
        try {
          const begun = performance.now();
          cache = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(read_at, read_at + READ_AHEAD)));
          spent.read += performance.now() - begun;
        } catch (error) {
          read_error = error;
          return -1;
        }
      }
      const offset = read_at - cache_at;
      const count = Math.min(size, cache.length - offset);
      module.HEAPU8.set(cache.subarray(offset, offset + count), into);
      read_at += count;
      return count;
    };
    const parts = [];
    let part = storage === null ? new Uint8Array(PART_SIZE) : null;
    let part_filled = 0;
    let keep_error = null;  // what failed when the CSV's bytes were kept
    let bytes_per_row = 0;
    const picture = new PictureRows();
    let last_report = -Infinity;
    // Each chunk is looked at before it is written: once the page said stop, no byte more is kept,
    // and the chunks the program formats until its next read are let go as if written, so that its
    // run ends as stopped, not as a failed write.
    module.onCsv = (pointer, size) => {
      if (stop_asked()) return size;
      const chunk = module.HEAPU8.subarray(pointer, pointer + size);
      if (bytes_per_row === 0) {
        let rows = 0;
        for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) rows += 1;
        if (rows > 0) {
          bytes_per_row = size / rows;
          if (Number.isFinite(facts.rows) && facts.rows > 0) {
            picture.stride = Math.max(1, Math.floor(bytes_per_row * facts.rows / PICTURE_POINTS));
          }
        }
      }
      const begun = performance.now();
      picture.add(chunk);
      const pictured = performance.now();
      spent.picture += pictured - begun;
      // Bytes that cannot be kept (a full disk, memory run out) make a failed write of the
      // program's: its message, and nothing written after it.
      try {
        if (storage !== null) {
          if (storage.write(chunk, {at: bytes}) !== size) throw new Error('a short write');
        } else {
          for (let done = 0; done < size;) {
            const count = Math.min(size - done, PART_SIZE - part_filled);
            part.set(chunk.subarray(done, done + count), part_filled);
            part_filled += count;
            done += count;
            // Each full part goes to the browser's Blob store at once, so that the worker's own
            // memory holds one part, not the CSV.
            if (part_filled === PART_SIZE) {
              parts.push(new Blob([part]));
              part = new Uint8Array(PART_SIZE);
              part_filled = 0;
            }
          }
        }
      } catch (error) {
        keep_error = error;
        return -1;
      }
      spent.write += performance.now() - pictured;
      bytes += size;
      rows_written += rows_in(chunk);
      if (Number.isFinite(facts.rows) && facts.rows > 0) fraction = Math.min(1, rows_written / facts.rows);
      const now = performance.now();
      if (now - last_report > PROGRESS_EVERY_MS) {
        last_report = now;
        self.postMessage({progress: fraction, csv_bytes: bytes});
      }
      return size;
    };
    let console_text = '';
    module.onConsole = (pointer, size) => {
      console_text = new TextDecoder('utf-8').decode(module.HEAPU8.subarray(pointer, pointer + size));
    };
    let outcome = null;
    module.onOutcome = (given) => { outcome = given; };
    // The program sees the record by its own name, as on the command line; the CSV is named as
    // the drop program names it.
    const csv_name = module.ccall('wfconv_csv_name', 'string', ['string'], [file.name]);
    const run_begun = performance.now();
    spent.before = run_begun - heard_at;
    module.ccall('wfconv_convert', null, ['string', 'string', 'number'], [file.name, csv_name, unscaled ? 1 : 0]);
    const run_ended = performance.now();
    spent.run = run_ended - run_begun;
    // Closed without a flush: the page reads the CSV back through the browser at once, and a flush
    // would wait for its bytes to reach the disk (15 to 20 ms for a CSV of 10 million rows), which
    // the command does not wait for either.
    if (storage !== null) {
      storage.close();
      storage = null;
    } else if (part_filled > 0) {
      parts.push(part.subarray(0, part_filled));
    }
    const points = picture.points();
    spent.after = performance.now() - run_ended;
    self.postMessage({
      done: true,
      outcome,
      console: console_text,
      failure: '',
      read_error: read_error === null ? null : read_error.name,
      keep_error: keep_error === null ? null : `${keep_error.name}: ${keep_error.message}`,
      csv: handle === null ? new Blob(parts, {type: 'text/csv'}) : null,
      csv_name,
      csv_bytes: bytes,
      progress: fraction,
      heap_bytes: module.HEAPU8.length,
      spent,
      picture: {...points, envelope: facts.envelope},
    });
  }).catch((error) => {
    // The run stopped inside the program (memory ran out, say): a new one serves the next record.
    wfconv = null;
    if (storage !== null) storage.close();
    self.postMessage(failure(`The conversion stopped before its end (${error}).`));
  });
};
