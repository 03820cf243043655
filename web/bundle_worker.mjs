// Writes the Web Worker's whole source (the wasm build, then worker.js) as one JavaScript string,
// so that the page makes its worker from a Blob: that works opened from a local folder too.
//   node bundle_worker.mjs WASM_JS WORKER_JS OUTPUT
import {readFileSync, writeFileSync} from 'node:fs';

const [wasm_js, worker_js, output] = process.argv.slice(2);
const source = readFileSync(wasm_js, 'utf8') + '\n' + readFileSync(worker_js, 'utf8');
writeFileSync(output, `// Made by bundle_worker.mjs: the worker's source.\nconst WFCONV_WORKER_SOURCE = ${JSON.stringify(source)};\n`);
