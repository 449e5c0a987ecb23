import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { DocumentManager, LIST_PROGRESS_EVENT, UPLOAD_PROGRESS_EVENT, bytesToBase64, makeRequestId, pdfFile }
  from '../../../ui/src/services/documentManager.js';
import { documentCountText, statusClass, yearFromText } from '../../../ui/src/documents/DocumentUIManager.js';

beforeEach(() => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {})));
afterEach(() => vi.restoreAllMocks());

const pdf = (name, bytes = [37, 80, 68, 70]) => new File([Uint8Array.from(bytes)], name, { type: 'application/pdf' });

describe('the file as Base64', () => {
  it.each([0, 1, 2, 32767, 32768, 32769, 100_000])('%i bytes', (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 7919 + 13) & 0xff);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('a file made from the bytes read', () => {
  it('is a PDF of those bytes, uploaded from them without reading the file back', async () => {
    const bytes = Uint8Array.from({ length: 70_000 }, (_, i) => (i * 31 + 5) & 0xff);
    const file = pdfFile(bytes, 'Manual.pdf');
    expect([file.name, file.type, file.size]).toEqual(['Manual.pdf', 'application/pdf', bytes.length]);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    const fake = installFakeBridge(window, { upload_document: () => ({ title: 'Manual' }) });
    vi.spyOn(File.prototype, 'arrayBuffer').mockRejectedValue(new Error('read back'));
    await new DocumentManager().uploadDocument(file, {});
    expect(fake.callsOf('upload_document')[0].args.fileBytesBase64).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('request ids', () => {
  it.each([
    ['the cryptographic source when there is one', { randomUUID: () => 'a-uuid' }, /^a-uuid$/],
    ['prefix, time and random hex digits otherwise', {}, /^upload_\d{13}_[0-9a-f]+$/],
    ['without any source', null, /^upload_\d{13}_[0-9a-f]+$/],
  ])('%s', (_, source, pattern) => expect(makeRequestId('upload', source)).toMatch(pattern));
});

describe('upload', () => {
  it('completes the metadata, reports only its own numeric progress, and ends its listener', async () => {
    const reported = [];
    const fake = installFakeBridge(window, {
      upload_document: (args, bridge) => {
        // The listener is in place before the command runs, so early events are not lost.
        expect(bridge.listenerCount(UPLOAD_PROGRESS_EVENT)).toBe(1);
        bridge.emit(UPLOAD_PROGRESS_EVENT, { requestId: 'another', phase: 'upload', percent: 50 });
        bridge.emit(UPLOAD_PROGRESS_EVENT, { requestId: args.requestId, phase: 'upload', percent: null });
        bridge.emit(UPLOAD_PROGRESS_EVENT, { requestId: args.requestId, phase: 'upload', sentBytes: 2, totalBytes: 4, percent: 50 });
        bridge.emit(UPLOAD_PROGRESS_EVENT, { requestId: args.requestId, phase: 'upload', percent: 100 });
        return { documentId: 7, title: args.metadata.title, totalChunks: 3, status: 'ready', message: 'ok' };
      },
    });
    const answer = await new DocumentManager().uploadDocument(pdf('Spec.pdf.pdf'), { docType: 'standard', yearPublished: 2020 },
      (percent, payload) => reported.push([percent, payload?.requestId ?? null]));
    const [call] = fake.callsOf('upload_document');
    expect(call.args.fileBytesBase64).toBe('JVBERg==');
    expect(call.args.metadata).toEqual({ title: 'Spec.pdf', docType: 'standard', industry: null, standardType: null,
      version: null, yearPublished: 2020 });
    expect(reported).toEqual([[0, null], [50, call.args.requestId], [100, call.args.requestId]]);
    expect(answer.totalChunks).toBe(3);
    expect(fake.listenerCount(UPLOAD_PROGRESS_EVENT)).toBe(0);
  });

  it('a failure carries its prefix and still ends the listener; without a callback nothing listens', async () => {
    const fake = installFakeBridge(window, { upload_document: { reject: 'Authentication failed. Please sign in again.' } });
    const manager = new DocumentManager();
    await expect(manager.uploadDocument(pdf('a.pdf'), {}, () => {}))
      .rejects.toThrow(/^Failed to upload document: Authentication failed\. Please sign in again\.$/);
    expect(fake.listenerCount(UPLOAD_PROGRESS_EVENT)).toBe(0);
    fake.set('upload_document', (_, bridge) => ({ listening: bridge.listenerCount(UPLOAD_PROGRESS_EVENT) }));
    expect(await manager.uploadDocument(pdf('a.pdf'), { title: 'Given' })).toEqual({ listening: 0 });
    expect(fake.callsOf('upload_document')[1].args.metadata.title).toBe('Given');
  });
});

describe('list, delete, query, health', () => {
  it('the list passes on every payload of its own request id, and ends its listener', async () => {
    const seen = [];
    const fake = installFakeBridge(window, {
      get_documents: ({ requestId }, bridge) => {
        bridge.emit(LIST_PROGRESS_EVENT, { requestId: 'upload-1', phase: 'download', percent: 10 });
        bridge.emit(LIST_PROGRESS_EVENT, { requestId, phase: 'download', receivedBytes: 5, totalBytes: null, percent: null });
        return [{ id: 1, title: 'One' }];
      },
    });
    const list = await new DocumentManager().getDocuments((payload) => seen.push(payload.percent));
    expect(list).toEqual([{ id: 1, title: 'One' }]);
    expect(seen).toEqual([null]);
    expect(fake.listenerCount(LIST_PROGRESS_EVENT)).toBe(0);
  });

  it.each([
    ['getDocuments', [], 'get_documents', 'Failed to fetch documents: '],
    ['deleteDocument', [4], 'delete_document', 'Failed to delete document: '],
    ['queryDocuments', ['q'], 'query_documents', 'Failed to query documents: '],
    ['checkHealth', [], 'check_rag_health', 'RAG health check failed: '],
  ])('%s failing says "%s…"', async (operation, args, command, prefix) => {
    installFakeBridge(window, { [command]: { reject: 'Document not found' } });
    await expect(new DocumentManager()[operation](...args)).rejects.toThrow(prefix + 'Document not found');
  });

  it.each([
    ['defaults', [], { query: 'torque', documentIds: null, maxResults: 5 }],
    ['given', [{ documentIds: [1, 2], maxResults: 3 }], { query: 'torque', documentIds: [1, 2], maxResults: 3 }],
  ])('query arguments: %s', async (_, options, sent) => {
    const fake = installFakeBridge(window, { query_documents: { answer: 'x' } });
    await new DocumentManager().queryDocuments('torque', ...options);
    expect(fake.callsOf('query_documents')[0].args).toEqual(sent);
  });
});

describe('view helpers', () => {
  it.each([['2020', 2020], ['', null], ['0', null], ['1850', 1850], ['2020abc', 2020], ['abc', null], ['-5', -5]])(
    'year %j -> %j', (text, year) => expect(yearFromText(text)).toBe(year));
  it.each([['ready', 'ready'], ['processing', 'processing'], ['archived', 'failed'], ['failed', 'failed'], [undefined, 'failed']])(
    'status %j is styled %j', (status, style) => expect(statusClass(status)).toBe(style));
  it.each([[0, 'No documents'], [1, '1 document'], [2, '2 documents']])('%i -> %j', (n, text) => expect(documentCountText(n)).toBe(text));
});
