// The page's stylesheets side by side in headless chromium: with every one of them loaded, a view's
// rules reach only its own elements (the tables of a chat reply are seen whole); the shared "btn"
// buttons have the page's look, with hover, keyboard focus and disabled states, in both themes; and
// no screen shows the engine's own default button. Every screen is saved in both themes
// (look-<screen>-<theme>.png). Here the chat, settings, documents, feedback and the account; the
// tools' screens are in styles_tools.test.mjs.
//   node --test styles.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { assertTablesWhole, readReplyTables } from '../../support/page_look.mjs';
import { WAIT, openPage, signIn, signedIn, usePage } from './page_harness.mjs';
import { bothThemes, loadEveryStylesheet } from './styles_fixture.mjs';

usePage();

const answerOf = (content) => ({ success: true, content, tokens: { input_tokens: 5, output_tokens: 7, total_tokens: 12 }, iterations: 1 });
const REPLY = ['The frame has these parts:', '', '```js', 'const parts = 3;', '```', '',
  '| Part | Qty |', '|---|---|', '| Rail | 2 |', '| Bolt | 8 |', '| Nut | 8 |', '',
  '```table', JSON.stringify({ title: 'Parts', headers: ['Part', 'Qty'], rows: [['Rail', 2], ['Bolt', 8], ['Nut', 8]] }), '```'].join('\n');
// Chat turns wait in window.__turns until the test answers them.
const CHAT = `{
  mcp_connect_auto: { success: false, message: 'no server' },
  chat_send_message: () => new Promise((resolve) => { (window.__turns ??= []).push(resolve); }),
  check_for_updates: { version: '0.2.0', current_version: '0.1.0', release_date: '2026-12-01', notes: 'Faster start',
    msi_url: 'https://example.invalid/v.msi', size: 1024 },
}`;

// A question sent; the turn waits until `answer`.
async function ask(page) {
  const before = await page.evaluate(() => window.__turns?.length ?? 0);
  await page.fill('#assistant-input', 'Which parts does the frame have?');
  await page.press('#assistant-input', 'Enter');
  await page.waitForFunction((n) => (window.__turns?.length ?? 0) > n, before, WAIT);
}

async function answer(page, text) {
  await page.evaluate(([t, answer]) => {
    window.__fake.emit('azure-chat-stream-chunk', t);
    window.__turns.at(-1)(answer);
  }, [text, answerOf(text)]);
  await page.waitForFunction(() => !document.getElementById('assistant-input').disabled && document.querySelector('.rate-reply-btn'), null, WAIT);
}

async function reply(page, text) {
  await ask(page);
  await answer(page, text);
}

describe('the chat', () => {
  it('a reply\'s Markdown table and table block are seen whole with every stylesheet of the page loaded, in both themes', async () => {
    const { page } = await openPage(CHAT);
    await signedIn(page);
    await page.waitForFunction(() => document.getElementById('assistant-input'), null, WAIT);
    await loadEveryStylesheet(page);
    await reply(page, REPLY);
    assert.equal(await page.locator('#pavin-messages-area pre.has-copy code.language-js').count(), 1);
    await bothThemes(page, 'chat-reply', {
      readable: ['.message-content th', '.message-content td'],
      apart: ['.user-message'],
      check: async () => assertTablesWhole(await page.evaluate(readReplyTables), ['markdown', 'payload']),
    });
    await page.close();
  });

  it('the gate, the welcome, the update offer, the tools panel, the thinking line and the rating dialog: no default button, readable', async () => {
    const { page } = await openPage(CHAT);
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    // The title bar's close button turns red under the pointer in either theme.
    await bothThemes(page, 'gate', { check: async (theme) => {
      await page.hover('#close-btn');
      assert.equal(await page.locator('#close-btn').evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(232, 17, 35)', theme);
      await page.mouse.move(600, 700);
    } });
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized && document.getElementById('assistant-input'), null, WAIT);
    await page.locator('#update-notification.visible').waitFor(WAIT);
    // Each of the update card's buttons says its text on one line.
    await bothThemes(page, 'chat-welcome', { check: async () => {
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#update-notification .update-btn')].map((button) => {
        const range = document.createRange();
        range.selectNodeContents(button);
        return new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size;
      })), [1, 1]);
    } });
    await page.click('#pavin-tools-btn-input');
    await page.locator('#pavin-tools-dropdown.active .tools-overview').waitFor(WAIT);
    await bothThemes(page, 'chat-tools-panel', { readable: ['.tools-overview-title', '.tools-overview li'] });
    await page.click('#close-update-btn');
    await page.locator('#update-notification').waitFor({ state: 'hidden', ...WAIT });
    await ask(page);
    await page.locator('.streaming-indicator .text-shimmer').waitFor(WAIT);
    await bothThemes(page, 'chat-thinking', { readable: ['.streaming-indicator .text-shimmer'] });
    await answer(page, 'Three parts.');
    await page.click('.rate-reply-btn');
    await page.locator('.feedback-modal-overlay.show').waitFor(WAIT);
    await bothThemes(page, 'chat-rating', { readable: ['.feedback-modal-title'] });
    await page.close();
  });
});

describe('settings, documents, feedback and the account', () => {
  const DOCUMENTS = `{
    'plugin:dialog|open': '/home/ada/Standards/ISO 2768.pdf',
    get_documents: [{ id: 1, title: 'ISO 2768', status: 'ready', totalChunks: 4, createdAt: '2026-12-01T10:00:00Z', docType: 'standard' },
      { id: 2, title: 'DIN 7168', status: 'processing', totalChunks: 0, createdAt: '2026-12-02T10:00:00Z', docType: 'standard' }],
  }`;

  it('the settings, the document library with its upload form, the feedback form and the account menu show no default button', async () => {
    const { page } = await openPage(DOCUMENTS);
    await signedIn(page);
    await page.evaluate(() => window.app.uiManager.viewRegistry.showPreferences());
    await page.locator('#preferences-view').waitFor({ state: 'visible', ...WAIT });
    await bothThemes(page, 'settings');
    await page.evaluate(() => window.app.uiManager.viewRegistry.showDocumentHandler());
    await page.locator('#document-handler-view').waitFor({ state: 'visible', ...WAIT });
    await page.click('#view-documents-btn');
    await page.locator('.document-item').first().waitFor(WAIT);
    await bothThemes(page, 'documents');
    await page.click('#upload-document-btn');
    await page.locator('#upload-modal-overlay .upload-modal').waitFor(WAIT);
    await bothThemes(page, 'documents-upload');
    await page.click('#upload-modal-overlay .modal-btn.secondary');
    await page.click('#bug-report-btn');
    await page.locator('#bug-report-overlay .bug-report-modal').waitFor({ state: 'visible', ...WAIT });
    await bothThemes(page, 'bug-report');
    await page.click('#feedback-cancel-btn');
    await page.click('#user-account-btn');
    await page.locator('#user-menu-overlay').waitFor({ state: 'visible', ...WAIT });
    await bothThemes(page, 'account-menu');
    await page.close();
  });
});
