// The tools' screens in both themes in headless chromium, over a fake tool server: the property
// editor with its value list, Select Properties, the export dialog and its progress; the hierarchy
// and the change log. Their buttons have the page's look and states; no engine default button.
//   node --test styles_tools.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPage, signedIn, usePage } from './page_harness.mjs';
import { assertNamedButtons, bothThemes, looksOf } from './styles_fixture.mjs';

usePage();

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
