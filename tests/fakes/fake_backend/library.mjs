// A document library in front of velto-fake-backend, for the local run: uploads are kept and
// listed with their titles, queried and deleted as the real service would; every other request
// goes on to the fake backend unchanged (its scripted chat included). The tests that rely on
// the fake's scripted document answers talk to the fake itself.
//
//   const library = await startDocumentLibrary(backend.url);
//   library.url, library.documents, await library.close()
import { createServer, request } from "node:http";

// What the service indexes a document into: a chunk for every started 4 KiB of the file.
const CHUNK_BYTES = 4096;

const readBody = (incoming) => new Promise((resolve, reject) => {
  const parts = [];
  incoming.on("data", (part) => parts.push(part));
  incoming.on("end", () => resolve(Buffer.concat(parts)));
  incoming.on("error", reject);
});

const answer = (response, status, body) => {
  const text = body === undefined ? "" : JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
};

const failure = (response, status, message) => answer(response, status, { error: { message } });

export async function startDocumentLibrary(upstream) {
  const documents = [];
  let nextId = 1;
  const target = new URL(upstream);

  const routes = {
    "POST /api/documents/upload": async (incoming, response, url) => {
      const bytes = await readBody(incoming);
      const title = url.searchParams.get("title");
      if (!title) return failure(response, 400, "A title is required");
      if (bytes.length === 0) return failure(response, 400, "The document is empty");
      const text = (name) => url.searchParams.get(name) || null;
      const year = Number.parseInt(url.searchParams.get("yearPublished") ?? "", 10);
      const document = {
        id: nextId++, title, docType: text("docType"), industry: text("industry"), standardType: text("standardType"),
        version: text("version"), yearPublished: Number.isInteger(year) ? year : null,
        totalChunks: Math.ceil(bytes.length / CHUNK_BYTES), status: "ready", createdAt: new Date().toISOString(),
      };
      documents.push(document);
      answer(response, 200, { documentId: document.id, title, totalChunks: document.totalChunks, status: "processed",
                              message: "Document uploaded and indexed" });
    },
    "GET /api/rag/documents": async (incoming, response) => {
      await readBody(incoming);
      answer(response, 200, { documents });
    },
    "POST /api/rag/query": async (incoming, response) => {
      let query;
      try {
        query = JSON.parse((await readBody(incoming)).toString("utf8"));
      } catch {
        return failure(response, 400, "The query is no JSON");
      }
      if (typeof query?.query !== "string" || !query.query.trim()) return failure(response, 400, "A query is required");
      const ids = Array.isArray(query.documentIds) ? query.documentIds : null;
      const max = Number.isInteger(query.maxResults) && query.maxResults > 0 ? query.maxResults : 5;
      const found = documents.filter((document) => !ids || ids.includes(document.id)).slice(0, max);
      const sources = found.map((document, rank) => ({
        documentId: document.id, title: document.title, page: 1, section: null, relevanceScore: 1 / (rank + 1),
        snippet: `"${query.query}" in ${document.title}`, docType: document.docType, standardType: document.standardType,
        version: document.version,
      }));
      answer(response, 200, {
        answer: found.length ? `The library's ${found.map((document) => document.title).join(", ")} answer "${query.query}".`
          : "No uploaded document answers that.",
        sources, confidence: found.length ? "high" : "low", suggestedQuestions: [],
      });
    },
  };

  const forward = (incoming, response) => {
    const onward = request({
      host: target.hostname, port: target.port, method: incoming.method, path: incoming.url, headers: incoming.headers,
    }, (reply) => {
      response.writeHead(reply.statusCode, reply.headers);
      reply.pipe(response);
    });
    onward.on("error", (error) => {
      if (!response.headersSent) failure(response, 502, `the fake backend did not answer: ${error.message}`);
      else response.destroy(error);
    });
    incoming.pipe(onward);
  };

  const server = createServer((incoming, response) => {
    const url = new URL(incoming.url, "http://library");
    const route = routes[`${incoming.method} ${url.pathname}`];
    if (route) {
      route(incoming, response, url).catch((error) => failure(response, 500, String(error?.message ?? error)));
      return;
    }
    const deleted = incoming.method === "DELETE" && /^\/api\/documents\/(\d+)$/.exec(url.pathname);
    if (deleted) {
      const at = documents.findIndex((document) => document.id === Number(deleted[1]));
      if (at < 0) return failure(response, 404, "Document not found");
      documents.splice(at, 1);
      return answer(response, 204);
    }
    forward(incoming, response);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    documents,
    close: () => new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    }),
  };
}
