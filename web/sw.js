// The page's service worker, where the page is served: the page's files are kept in a cache when
// it is installed, and each request goes to the network first and to the cache when the network
// is not there, so that the page works offline, and is the newest one whenever it can be.
'use strict';

const CACHE = 'wfconv-page-2';
const FILES = ['./', 'index.html', 'style.css', 'page.js', 'worker-bundle.js', 'zip.js',
               'favicon.svg', 'manifest.webmanifest'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || !event.request.url.startsWith(self.registration.scope)) return;
  event.respondWith(fetch(event.request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(event.request, copy));
    }
    return response;
  }).catch(() => caches.match(event.request, {ignoreSearch: true})
    .then((cached) => cached || Response.error())));
});
