// A fake of the hosted feedback deployment: POST /api/mutation as its HTTP client sends it
// ({path, format, args: [record]}), with CORS for the page's origin. It answers success (a
// rating's {feedbackId}; for "featureRequests:create" the new report's id) or an error, and
// records each call's arguments with their JSON types.
//   const fake = await startFakeFeedback({ mode: 'success' });  fake.url, fake.calls, fake.close()
import { createServer } from 'node:http';

const jsonType = (value) => (value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value);

// `port` 0 takes an ephemeral one; a fixed port only inside a network namespace of its own.
export async function startFakeFeedback({ mode = 'success', errorMessage = 'Feedback store unavailable', port = 0 } = {}) {
  const fake = { mode, calls: [], preflights: 0, url: '', close: null };
  const server = createServer((request, response) => {
    const cors = {
      'access-control-allow-origin': request.headers.origin ?? '*',
      'access-control-allow-methods': 'POST, OPTIONS',
      'access-control-allow-headers': 'content-type, convex-client, authorization',
      'access-control-max-age': '0',
    };
    if (request.method === 'OPTIONS') {
      fake.preflights += 1;
      response.writeHead(204, cors);
      response.end();
      return;
    }
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const reply = (status, body) => {
        response.writeHead(status, { ...cors, 'content-type': 'application/json' });
        response.end(JSON.stringify(body));
      };
      if (request.method !== 'POST' || request.url !== '/api/mutation') {
        reply(404, { code: 'NotFound' });
        return;
      }
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        reply(400, { code: 'BadJsonBody' });
        return;
      }
      const args = Array.isArray(body.args) ? body.args[0] : undefined;
      const types = Object.fromEntries(Object.entries(args ?? {}).map(([k, v]) => [k, jsonType(v)]));
      fake.calls.push({ path: body.path, format: body.format, args, types,
        headers: { contentType: request.headers['content-type'], client: request.headers['convex-client'] } });
      if (fake.mode === 'error') {
        reply(200, { status: 'error', errorMessage, logLines: [] });
        return;
      }
      const value = body.path === 'featureRequests:create' ? `fr_${fake.calls.length}` : { feedbackId: `fb_${fake.calls.length}` };
      reply(200, { status: 'success', value, logLines: [] });
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  fake.port = server.address().port;
  fake.url = `http://127.0.0.1:${fake.port}`;
  fake.close = () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); });
  return fake;
}
