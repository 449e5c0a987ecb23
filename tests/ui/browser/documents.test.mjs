// The Document Handler in headless chromium with the fake bridge: the upload form, the
// floating and in-list progress panels, the list with its badges and counts, deletion, and
// outside texts shown literally.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, fake, openPage, shot, signedIn, usePage } from './page_harness.mjs';

usePage();

// No slash: it stands in a file name too.
const MARKUP = '<img src=x onerror="window.__owned=1">Gear <b>Spec<b>';
// The bridge's document commands over a list in the page; uploads wait for the test.
const TABLE = `{
  'plugin:dialog|open': (args, fake) => fake.nextPick ?? null,
  'plugin:fs|read_file': [37, 80, 68, 70, 45],
  get_documents: ({ requestId }, fake) => {
    fake.emit('rag-document-list-progress', { requestId, phase: 'download', receivedBytes: 10, totalBytes: null, percent: null });
    if (fake.holdList) return new Promise((resolve) => { fake.releaseList = () => resolve(fake.docs); });
    return fake.docs;
  },
  upload_document: (args, fake) => new Promise((resolve, reject) => {
    fake.upload = { args, resolve, reject };
  }),
  delete_document: ({ documentId }, fake) => { fake.docs = fake.docs.filter((d) => d.id !== documentId); return null; },
}`;
const INIT = `window.__fake.docs = [];`;

// Alerts and confirmations in order; confirmations are answered from `answers`.
function dialogs(page, answers = []) {
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push(`${dialog.type()}: ${dialog.message()}`);
    if (dialog.type() === 'confirm' && answers.length && !answers.shift()) await dialog.dismiss();
    else await dialog.accept();
  });
  return seen;
}
const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, WAIT);
const doc = (id, title, status, extra = {}) => ({ id, title, status, totalChunks: id * 4, createdAt: '2026-12-01T10:00:00Z',
  docType: 'standard', industry: 'mechanical', standardType: 'ISO', version: '2020', yearPublished: 2020, ...extra });

async function openHandler(page) {
  await signedIn(page);
  await page.evaluate(() => window.app.uiManager.viewRegistry.showDocumentHandler());
  await page.locator('#document-handler-view').waitFor({ state: 'visible', ...WAIT });
}

describe('document upload', () => {
  it('cancelling the dialog opens no form; an empty title keeps the form; the panel floats with its progress', async () => {
    const { page } = await openPage(TABLE, { init: INIT });
    const seen = dialogs(page);
    await openHandler(page);
    await page.click('#upload-document-btn');
    await waitFor(page, () => window.__fake.callsOf('plugin:dialog|open').length === 1);
    assert.deepEqual(await fake(page, `return fake.callsOf('plugin:dialog|open')[0].args;`),
      { multiple: false, filters: [{ name: 'PDF Documents', extensions: ['pdf'] }] });
    await page.waitForTimeout(50);
    assert.equal(await page.locator('#upload-modal-overlay').count(), 0);

    await fake(page, `fake.nextPick = '/home/ada/Standards/${MARKUP.replace(/'/g, "\\'")}.pdf';`);
    await page.click('#upload-document-btn');
    await page.locator('#upload-modal-overlay.modal-overlay').waitFor(WAIT);
    assert.equal(await page.locator('#doc-title').inputValue(), MARKUP);
    assert.deepEqual(await page.locator('#doc-standard-type option').allTextContents(),
      ['Select standard...', 'ISO', 'DIN', 'ASME', 'ANSI', 'EN', 'BS']);
    await shot(page, 'documents-form.png');
    await page.fill('#doc-title', '');
    await page.click('#upload-modal-overlay .modal-btn.primary');
    await waitFor(page, () => true);
    assert.deepEqual(seen, ['alert: Title is required']);
    assert.equal(await page.locator('#upload-modal-overlay').count(), 1);
    // A click inside the form keeps it, the backdrop closes it.
    await page.click('#upload-modal-overlay .modal-body');
    assert.equal(await page.locator('#upload-modal-overlay').count(), 1);
    await page.mouse.click(5, 400);
    await page.locator('#upload-modal-overlay').waitFor({ state: 'detached', ...WAIT });

    await page.click('#upload-document-btn');
    await page.locator('#upload-modal-overlay').waitFor(WAIT);
    await page.fill('#doc-title', MARKUP);
    await page.selectOption('#doc-type', 'handbook');
    await page.fill('#doc-year', '1850');
    await page.click('#upload-modal-overlay .modal-btn.primary');
    await waitFor(page, () => !!window.__fake.upload);
    const panel = page.locator('#upload-progress.upload-progress.upload-progress--floating');
    await panel.waitFor(WAIT);
    assert.equal(await panel.locator('.upload-progress-title').textContent(), MARKUP);
    assert.deepEqual(await fake(page, `return fake.upload.args.metadata;`), { title: MARKUP, docType: 'handbook',
      industry: null, standardType: null, version: null, yearPublished: 1850 });
    assert.equal(await fake(page, `return fake.upload.args.fileBytesBase64;`), 'JVBERi0=');

    // A second click while the upload runs does nothing.
    await page.click('#upload-document-btn');
    await page.waitForTimeout(50);
    assert.equal(await fake(page, `return fake.callsOf('plugin:dialog|open').length;`), 3);

    const progress = (id, percent) => fake(page, `fake.emit('rag-document-upload-progress',
      { requestId: ${id === 'own' ? 'fake.upload.args.requestId' : `'${id}'`}, phase: 'upload', percent: ${percent} });`);
    const face = () => page.evaluate(() => {
      const p = document.getElementById('upload-progress');
      const fill = document.getElementById('upload-progress-fill');
      return [p.querySelector('.upload-progress-percent').textContent, p.querySelector('.upload-progress-status').textContent,
        fill.style.width, fill.classList.contains('upload-progress-fill--indeterminate')];
    });
    assert.deepEqual(await face(), ['0%', 'Uploading...', '0%', false]);
    await progress('own', 40);
    await waitFor(page, () => document.querySelector('#upload-progress .upload-progress-percent').textContent === '40%');
    await progress('another-request', 90);
    await progress('own', 'null');
    await page.waitForTimeout(50);
    assert.deepEqual(await face(), ['40%', 'Uploading...', '40%', false]);
    await shot(page, 'documents-upload-floating.png');
    await progress('own', 100);
    await waitFor(page, () => document.querySelector('#upload-progress .upload-progress-status').textContent === 'Indexing...');
    assert.deepEqual(await face(), ['100%', 'Indexing...', '', true]);
    await shot(page, 'documents-indexing.png');

    await fake(page, `fake.upload.resolve({ documentId: 9, title: ${JSON.stringify(MARKUP)}, totalChunks: 12, status: 'processing', message: 'ok' });`);
    await panel.waitFor({ state: 'detached', ...WAIT });
    await waitFor(page, () => true);
    assert.equal(seen.at(-1), `alert: Document "${MARKUP}" uploaded successfully! 12 chunks indexed.`);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    // The list was closed, so nothing was loaded.
    assert.equal(await fake(page, `return fake.callsOf('get_documents').length;`), 0);
    await page.close();
  });

  it('with the list open the panel sits at its top, a failure is shown, and a success reloads the list', async () => {
    const { page } = await openPage(TABLE, { init: `${INIT} window.__fake.nextPick = 'C:\\\\docs\\\\Bolts.pdf';` });
    const seen = dialogs(page);
    await openHandler(page);
    await page.click('#view-documents-btn');
    await waitFor(page, () => document.querySelector('.document-count').textContent === 'No documents');
    assert.equal(await page.locator('#document-list').innerText(), 'No documents uploaded yet');

    for (const outcome of ['reject', 'resolve']) {
      await page.click('#upload-document-btn');
      await page.locator('#upload-modal-overlay').waitFor(WAIT);
      assert.equal(await page.locator('#doc-title').inputValue(), 'Bolts');
      await page.click('#upload-modal-overlay .modal-btn.primary');
      await waitFor(page, () => !!window.__fake.upload);
      const first = await page.evaluate(() => document.getElementById('document-list-container').firstElementChild.id);
      assert.equal(first, 'upload-progress');
      assert.equal(await page.locator('.upload-progress--floating').count(), 0);
      await shot(page, `documents-upload-in-list-${outcome}.png`);
      if (outcome === 'reject') {
        await fake(page, `fake.upload.reject('Failed to connect to API: refused <i>x</i>'); fake.upload = null;`);
        await page.locator('#upload-progress').waitFor({ state: 'detached', ...WAIT });
        await waitFor(page, () => true);
        assert.equal(seen.at(-1), 'alert: Upload failed: Failed to upload document: Failed to connect to API: refused <i>x</i>');
      } else {
        await fake(page, `fake.docs = [${JSON.stringify(doc(1, 'Bolts', 'processing'))}];
          fake.upload.resolve({ documentId: 1, title: 'Bolts', totalChunks: 4, status: 'processing', message: 'ok' });`);
        await waitFor(page, () => document.querySelector('.document-count').textContent === '1 document');
      }
    }
    assert.equal(await fake(page, `return fake.callsOf('get_documents').length;`), 2);
    await page.close();
  });
});

describe('document list', () => {
  it('loads with an indeterminate bar, counts, badges, markup as text; delete declined, then done', async () => {
    const opened = await openPage(TABLE, { init: `window.__fake.docs = [${JSON.stringify(doc(1, MARKUP, 'ready'))},
      ${JSON.stringify(doc(2, 'Old Handbook', 'archived', { docType: undefined, industry: undefined }))}];
      window.__fake.holdList = true;` });
    const { page, logs } = opened;
    const seen = dialogs(page, [false, true]);
    await openHandler(page);
    await page.click('#view-documents-btn');
    const fetchPanel = page.locator('#document-list-container > #fetch-progress.upload-progress');
    await fetchPanel.waitFor(WAIT);
    await waitFor(page, () => document.getElementById('fetch-progress-fill').classList.contains('upload-progress-fill--indeterminate'));
    assert.equal(await fetchPanel.locator('.upload-progress-percent').textContent(), '');
    assert.equal(await fetchPanel.locator('.upload-progress-title').textContent(), 'Documents');
    assert.equal(await page.locator('.document-count').textContent(), 'Loading documents...');
    await shot(page, 'documents-loading.png');
    await fake(page, `fake.releaseList();`);
    await waitFor(page, () => document.querySelector('.document-count').textContent === '2 documents');
    assert.equal(await fetchPanel.count(), 0);
    const items = page.locator('.document-item');
    assert.equal(await items.count(), 2);
    assert.equal(await items.nth(0).locator('.document-title').textContent(), MARKUP);
    assert.equal(await page.locator('#document-list img, #document-list b').count(), 0);
    assert.match(await items.nth(0).locator('.document-meta').textContent(), /^4 chunks • .+ • standard • mechanical$/);
    assert.match(await items.nth(1).locator('.document-meta').textContent(), /^8 chunks • [^•]+$/);
    assert.deepEqual(await page.locator('.document-status').evaluateAll((badges) => badges.map((b) => [b.className, b.innerText])),
      [['document-status ready', 'READY'], ['document-status failed', 'ARCHIVED']]);
    await shot(page, 'documents-list.png');

    await fake(page, `fake.holdList = false;`);
    await items.nth(0).locator('.document-action-btn.delete').click();
    await waitFor(page, () => true);
    assert.deepEqual(seen, [`confirm: Are you sure you want to delete "${MARKUP}"? This cannot be undone.`]);
    assert.equal(await fake(page, `return fake.callsOf('delete_document').length;`), 0);
    await items.nth(1).locator('.document-action-btn.delete').click();
    await waitFor(page, () => document.querySelector('.document-count').textContent === '1 document');
    assert.deepEqual(await fake(page, `return fake.callsOf('delete_document').map((c) => c.args);`), [{ documentId: 2 }]);
    assert.equal(seen.at(-1), 'alert: Document "Old Handbook" deleted successfully');
    assert.equal(await page.evaluate(() => window.__owned), undefined);

    await fake(page, `fake.set('delete_document', { reject: 'Document not found' });`);
    await page.locator('.document-item .document-action-btn.delete').click();
    await waitFor(page, () => document.querySelector('.document-action-btn.delete:not([disabled]) .fa-trash'));
    await waitFor(page, () => true);
    assert.equal(seen.at(-1), 'alert: Failed to delete document: Failed to delete document: Document not found');

    await fake(page, `fake.set('get_documents', { reject: 'Authentication failed. Please sign in again.' });`);
    await page.click('#close-document-list-btn');
    assert.equal(await page.locator('#document-list-container').isVisible(), false);
    await page.click('#view-documents-btn');
    await waitFor(page, () => document.querySelector('.document-count').textContent === 'Error');
    assert.equal(await page.locator('#document-list').innerText(),
      'Failed to load documents: Failed to fetch documents: Authentication failed. Please sign in again.');
    await shot(page, 'documents-error.png');
    // The panels' widths and the form keep to the page's policy: nothing was refused.
    assert.deepEqual(logs.filter((l) => /Content Security Policy|Refused to|pageerror/i.test(l)), []);
    await page.close();
  });
});
