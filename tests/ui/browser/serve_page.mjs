// Serves a built page folder on an ephemeral loopback port, the way the native scheme does:
// a path that names no file is answered with the entry page.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.woff2': 'font/woff2', '.json': 'application/json',
};

// `port` 0 takes an ephemeral one; a fixed port only inside a network namespace of its own.
export async function servePage(folder, { port = 0, host = '127.0.0.1' } = {}) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(folder, path === '/' ? 'index.html' : path);
    let body;
    try {
      body = await readFile(file);
    } catch {
      file = join(folder, 'index.html');
      try {
        body = await readFile(file);
      } catch {
        response.writeHead(404).end();
        return;
      }
    }
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(port, host, resolve));
  const name = port ? 'localhost' : host;
  return { url: `http://${name}:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}
