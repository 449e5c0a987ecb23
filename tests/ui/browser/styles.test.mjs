// The page's stylesheets side by side in headless chromium: with every one of them loaded, a view's
// rules reach only its own elements (the tables of a chat reply are seen whole); the shared "btn"
// buttons have the page's look, with hover, keyboard focus and disabled states, in both themes; and
// no screen shows the engine's own default button. Every screen is saved in both themes
// (look-<screen>-<theme>.png).
//   node --test styles.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { applyTheme, assertButtonStates, assertNoEngineButtons, assertOneLookPerVariant, assertReadable, assertTablesWhole,
  readLook, readReplyTables, shownButtonsScript } from '../../support/page_look.mjs';
import { WAIT, openPage, shot, signIn, signedIn, usePage } from './page_harness.mjs';

usePage();

const THEMES = ['light', 'dark'];
const setTheme = (page, theme) => page.evaluate(applyTheme, theme);

// Every stylesheet of the built page in the document, also those its views load on first use.
async function loadEveryStylesheet(page) {
  const sheets = readdirSync(join(process.env.VELTO_PAGE_DIST, 'assets')).filter((f) => f.endsWith('.css')).map((f) => `/assets/${f}`);
  await page.evaluate((hrefs) => Promise.all(hrefs.map((href) => new Promise((resolve, reject) => {
    const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href });
    link.onload = resolve;
    link.onerror = () => reject(new Error(`${href} did not load`));
    document.head.append(link);
  }))), sheets);
  const loaded = await page.evaluate(() => [...document.styleSheets].map((s) => s.href && new URL(s.href).pathname));
  for (const sheet of sheets) assert.ok(loaded.includes(sheet), `${sheet} is in the document: ${loaded}`);
}

// The looks of the shown elements that match `selector`.
const looksOf = (page, selector) => page.evaluate(`[...document.querySelectorAll(${JSON.stringify(selector)})]
  .filter((e) => e.checkVisibility({ opacityProperty: true, visibilityProperty: true })).map(${readLook})`);

// Both themes of a screen: no default button; the texts of `readable` readable on what lies under
// them, the boxes of `apart` standing out from what lies under them; `check` (theme) for more; each
// theme saved.
async function bothThemes(page, screen, { readable = [], apart = [], check = async () => {} } = {}) {
  for (const theme of THEMES) {
    const where = `${screen} (${theme})`;
    await setTheme(page, theme);
    assertNoEngineButtons(await page.evaluate(shownButtonsScript()), where);
    for (const selector of readable) {
      const looks = await looksOf(page, selector);
      assert.ok(looks.length, `${where}: ${selector} shown`);
      for (const look of looks) assertReadable(look, `${where}: ${selector}`);
    }
    for (const selector of apart) {
      for (const look of await looksOf(page, selector)) assert.ok(look.edge >= 1.15, `${where}: ${selector} stands out: ${JSON.stringify(look)}`);
    }
    await check(theme);
    await shot(page, `look-${screen}-${theme}.png`);
  }
  await setTheme(page, 'light');
}

// A button's look at rest, under the pointer, focused from the keyboard and disabled; each read once
// its transitions have ended.
async function buttonStates(page, selector) {
  const button = page.locator(selector);
  await button.waitFor(WAIT);
  const read = async () => {
    await button.evaluate((b) => Promise.all(b.getAnimations().map((a) => a.finished.catch(() => {}))));
    return button.evaluate(readLook);
  };
  const away = () => page.mouse.move(4, 16);
  await away();
  const rest = await read();
  await button.hover();
  const hover = await read();
  await away();
  await button.focus();
  await page.keyboard.press('Shift');
  const focusVisible = await button.evaluate((b) => b.matches(':focus-visible'));
  const focus = await read();
  await button.evaluate((b) => b.blur());
  const wasDisabled = await button.evaluate((b) => b.disabled);
  await button.evaluate((b) => { b.disabled = true; });
  const disabled = await read();
  await button.evaluate((b, was) => { b.disabled = was; }, wasDisabled);
  return { rest, hover, focus, focusVisible, disabled };
}

// The named buttons of a screen, each [name, selector, variant], in both themes: the page's look
// and its states; all buttons of one variant look alike, and the variants differ.
async function assertNamedButtons(page, screen, buttons) {
  for (const theme of THEMES) {
    await setTheme(page, theme);
    const looks = [];
    for (const [name, selector, variant] of buttons) {
      const what = `${screen} (${theme}): "${name}"`;
      const states = await buttonStates(page, selector);
      assert.ok(states.focusVisible, `${what} shows the keyboard focus`);
      assertButtonStates(states, what);
      looks.push([name, variant, states.rest]);
    }
    assertOneLookPerVariant(looks, `${screen} (${theme})`);
  }
  await setTheme(page, 'light');
}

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

// The property editor over a fake tool server: its rows carry file paths, an export waits for the test.
const TOOLS = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, tools_count: 3, available_tools: ['cad_PropertyOverview', 'cad_ExportToFormat', 'cad_OpenFile'] },
  mcp_call_tool: (args) => window.__tool(args.name, args.arguments),
  'plugin:fs|write_text_file': null,
}`;
const TOOLS_INIT = `
window.__tool = (name) => {
  if (name === 'cad_PropertyOverview') return { headers: ['FilePath', 'ParentAssemblyPath', 'PartName', 'Quantity', 'Number'], rows: [
    ['C:\\\\cad\\\\frame.SLDASM', '', 'Frame', 1, 'N-1'],
    ['C:\\\\cad\\\\rail.SLDPRT', 'C:\\\\cad\\\\frame.SLDASM', 'Rail', 2, 'N-2'],
    ['C:\\\\cad\\\\bolt.SLDPRT', 'C:\\\\cad\\\\frame.SLDASM', 'Bolt', 8, 'N-3'],
  ] };
  if (name === 'cad_ExportToFormat') return new Promise((resolve) => { window.__exported = () => resolve({ success: true }); });
  throw new Error('Unknown tool: ' + name);
};`;

async function openTools() {
  const { page } = await openPage(TOOLS, { width: 1300, height: 850, init: TOOLS_INIT });
  page.on('dialog', (d) => d.accept());
  await signedIn(page);
  return page;
}

describe('the property editor', () => {
  it('its header, the value list, Select Properties, the export dialog and its progress: the page\'s buttons in both themes', async () => {
    const page = await openTools();
    await page.click('.tool-btn[data-tool-id="property-editor"]');
    await page.locator('.property-table').waitFor(WAIT);
    await assertNamedButtons(page, 'property editor', [
      ['Select properties', '.property-editor-select-columns-btn', 'primary'],
      ['Fetch Properties', '.property-editor-fetch-btn', 'primary'],
    ]);
    await page.click('.property-editor-fetch-btn');
    await page.waitForFunction(() => document.querySelector('.property-editor-status-bar')?.textContent.includes('3 items')
      && !window.app.toolManager.propertyEditorInstances.get('tool-property-editor').progressService.isLoading, null, WAIT);
    await bothThemes(page, 'property-editor');

    await page.click('.property-table .column-filter-btn');
    await page.locator('.column-filter-dropdown').waitFor(WAIT);
    await bothThemes(page, 'property-value-list');
    await page.keyboard.press('Escape');
    await page.mouse.click(700, 780);
    await page.locator('.column-filter-dropdown').waitFor({ state: 'detached', ...WAIT });

    await page.click('.property-editor-select-columns-btn');
    const modal = '.property-selection-modal';
    await page.locator(modal).waitFor(WAIT);
    await assertNamedButtons(page, 'Select Properties', [
      ['Select All', `${modal} button[title="Select all"]`, 'secondary'],
      ['Clear', `${modal} button[title="Clear selection"]`, 'secondary'],
      ['Add', `${modal} button[title="Add custom property"]`, 'accent'],
      ['Cancel', `${modal} .property-selection-modal-footer button[title="Cancel"]`, 'secondary'],
      ['Apply', `${modal} button[title="Apply selection"]`, 'accent'],
    ]);
    await bothThemes(page, 'property-selection');
    await page.click(`${modal} button[title="Cancel"]`);
    await page.locator(modal).waitFor({ state: 'detached', ...WAIT });

    await page.click('.property-table tbody tr[data-position="1"] .row-number-cell');
    await page.click('.property-table tbody tr[data-position="2"] .row-number-cell', { modifiers: ['Control'] });
    await page.click('.property-editor-toolbar .export-step-btn');
    await page.locator('.export-dialog-overlay').waitFor(WAIT);
    await assertNamedButtons(page, 'export dialog', [
      ['Browse...', '.export-browse-btn', 'secondary'],
      ['Cancel', '.export-cancel-btn', 'secondary'],
      ['Export', '.export-confirm-btn', 'primary'],
    ]);
    await bothThemes(page, 'property-export');
    await page.fill('.export-folder-input', 'D:\\out');
    await page.click('.export-confirm-btn');
    await page.locator('.export-progress-overlay').waitFor(WAIT);
    await page.waitForFunction(() => typeof window.__exported === 'function', null, WAIT);
    await assertNamedButtons(page, 'export progress', [['Cancel', '.export-progress-cancel', 'secondary']]);
    await bothThemes(page, 'property-export-progress');
    await page.click('.export-progress-cancel');
    await page.evaluate(() => window.__exported());
    await page.locator('.export-progress-overlay').waitFor({ state: 'detached', ...WAIT });
    await page.close();
  });
});

describe('the hierarchy and the change log', () => {
  it('Fetch Hierarchy, Export CSV and Clear All have the page\'s buttons in both themes', async () => {
    const page = await openTools();
    await page.click('.tool-btn[data-tool-id="tree"]');
    await page.locator('#tree-hierarchy-canvas').waitFor(WAIT);
    await assertNamedButtons(page, 'hierarchy', [['Fetch Hierarchy', '.hierarchy-fetch-btn', 'primary']]);
    await bothThemes(page, 'hierarchy-empty');
    await page.click('.hierarchy-fetch-btn');
    await page.waitForFunction(() => window.app.toolManager.hierarchyInstances.get('tool-tree')?.nodes.length === 3, null, WAIT);
    await bothThemes(page, 'hierarchy-tree');

    await page.evaluate(() => window.app.uiManager.getDependency('openChangelog')());
    await page.locator('.changelog-overlay .changelog-modal').waitFor(WAIT);
    await assertNamedButtons(page, 'change log', [
      ['Export CSV', '.changelog-actions .btn-accent', 'accent'],
      ['Clear All', '.changelog-actions .btn-danger', 'danger'],
    ]);
    // Opaque in both themes: the view behind does not show through.
    await bothThemes(page, 'changelog', { check: async (theme) => {
      assert.match((await looksOf(page, '.changelog-overlay .changelog-modal'))[0].background, /^rgb\(/, theme);
    } });
    await page.keyboard.press('Escape');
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
