// Serves a folder's files on this machine, as any static host would, for the page's tests and
// benchmark: each request names a file of the folder; one that is not there gets 404 and is noted
// in `not_found`. Resolves to {url, not_found, close} once the server listens.
import {createServer} from 'node:http';
import {existsSync, readFileSync} from 'node:fs';
import {join} from 'node:path';

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json'};

export async function serve_folder(folder) {
  const not_found = [];
  const server = createServer((request, response) => {
    const name = request.url === '/' ? 'index.html' : request.url.slice(1).split('?')[0];
    const path = join(folder, name);
    if (name.includes('..') || !existsSync(path)) {
      not_found.push(request.url);
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, {'content-type': TYPES[name.slice(name.lastIndexOf('.'))] || 'application/octet-stream'});
    response.end(readFileSync(path));
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  return {url: `http://127.0.0.1:${server.address().port}/`, not_found, close: () => server.close()};
}
