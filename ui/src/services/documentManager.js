// The document library's native commands with their progress events: each call has its own
// request id, and its listener is in place before the command runs and ends with it.
import { invoke as nativeInvoke } from '../lib/framework/core.js';
import { listen as nativeListen } from '../lib/framework/event.js';
import { Logger } from '../lib/shared/Logger.js';
import { getErrorMessage } from '../lib/shared/helpers.js';

export const UPLOAD_PROGRESS_EVENT = 'rag-document-upload-progress';
export const LIST_PROGRESS_EVENT = 'rag-document-list-progress';
// No single conversion of bytes to text takes more values than this.
const SLICE = 32768;

export function makeRequestId(prefix, cryptoSource = globalThis.crypto) {
  if (typeof cryptoSource?.randomUUID === 'function') return cryptoSource.randomUUID();
  return `${prefix}_${Date.now()}_${Math.random().toString(16).slice(2)}`;
}

// The files made here from bytes already in the page, with those bytes: reading them back
// through the File would copy the whole document through the engine's blob store once more.
const sourceBytes = new WeakMap();

/** A PDF file object over `bytes`; its upload encodes those bytes without reading the file back. */
export function pdfFile(bytes, name) {
  const file = new File([bytes], name, { type: 'application/pdf' });
  sourceBytes.set(file, bytes);
  return file;
}

async function bytesOf(file) {
  return sourceBytes.get(file) ?? new Uint8Array(await file.arrayBuffer());
}

export function bytesToBase64(bytes) {
  // The engine's own encoder where it has one: it builds no intermediate text at all.
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let binary = '';
  for (let at = 0; at < bytes.length; at += SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + SLICE));
  }
  return btoa(binary);
}

const orNull = (value) => (value === undefined ? null : value);
const fail = (prefix, error) => new Error(prefix + getErrorMessage(error));

export class DocumentManager {
  constructor({ invoke = nativeInvoke, listen = nativeListen } = {}) {
    this.logger = new Logger('DocumentManager');
    this.invoke = invoke;
    this.listen = listen;
  }

  async uploadDocument(file, metadata = {}, onProgress = null) {
    const requestId = makeRequestId('upload');
    let stop = null;
    try {
      const fileBytesBase64 = bytesToBase64(await bytesOf(file));
      const complete = {
        title: metadata.title ?? file.name.replace('.pdf', ''),
        docType: orNull(metadata.docType),
        industry: orNull(metadata.industry),
        standardType: orNull(metadata.standardType),
        version: orNull(metadata.version),
        yearPublished: orNull(metadata.yearPublished),
      };
      if (onProgress) {
        onProgress(0);
        stop = await this.listen(UPLOAD_PROGRESS_EVENT, ({ payload }) => {
          if (payload?.requestId === requestId && typeof payload.percent === 'number') onProgress(payload.percent, payload);
        });
      }
      this.logger.info(`Uploading document "${complete.title}" (${file.size} bytes)`);
      const answer = await this.invoke('upload_document', { fileBytesBase64, metadata: complete, requestId });
      this.logger.success(`Document uploaded: ${answer?.title}`);
      return answer;
    } catch (error) {
      this.logger.error('Upload failed:', null, error);
      throw fail('Failed to upload document: ', error);
    } finally {
      stop?.();
    }
  }

  async getDocuments(onProgress = null) {
    const requestId = makeRequestId('docs');
    let stop = null;
    try {
      if (onProgress) {
        stop = await this.listen(LIST_PROGRESS_EVENT, ({ payload }) => {
          if (payload?.requestId === requestId) onProgress(payload);
        });
      }
      return await this.invoke('get_documents', { requestId });
    } catch (error) {
      this.logger.error('Failed to fetch documents:', null, error);
      throw fail('Failed to fetch documents: ', error);
    } finally {
      stop?.();
    }
  }

  async deleteDocument(documentId) {
    try {
      return await this.invoke('delete_document', { documentId });
    } catch (error) {
      this.logger.error('Failed to delete document:', null, error);
      throw fail('Failed to delete document: ', error);
    }
  }

  async queryDocuments(query, { documentIds = null, maxResults = 5 } = {}) {
    try {
      return await this.invoke('query_documents', { query, documentIds: documentIds ?? null, maxResults: maxResults ?? 5 });
    } catch (error) {
      throw fail('Failed to query documents: ', error);
    }
  }

  async checkHealth() {
    try {
      return await this.invoke('check_rag_health');
    } catch (error) {
      throw fail('RAG health check failed: ', error);
    }
  }
}
