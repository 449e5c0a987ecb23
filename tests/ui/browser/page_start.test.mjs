// The start after the sign-in in headless chromium with the shared fake bridge: the screens and
// their libraries fetched only after the gate, and a piece that cannot be loaded.
//   node --test page_start.test.mjs   (VELTO_PAGE_DIST=<built page> VELTO_SCREENSHOTS=<folder>)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT, openPage, signIn, usePage } from './page_harness.mjs';

usePage();

const order = (logs, texts) => texts.map((t) => logs.findIndex((line) => line.includes(t)));

// The page's pieces by the file names the build gives them (name, dash, eight-character hash).
const piece = (name) => new RegExp(`/assets/${name}-[\\w-]{8}\\.js$`);
const AFTER_GATE = ['screens', 'charts', 'highlight', 'markdown', 'table-engine', 'feedback-client', 'd3', 'd3-sankey'];

describe('data-analysis start', () => {
  it('the screens and their libraries load after the gate; then Chart, d3 and d3Sankey are published in order', async () => {
    const { page, logs } = await openPage();
    const requests = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
    const early = AFTER_GATE.filter((name) => requests.some((path) => piece(name).test(path)));
    assert.deepEqual(early, [], `fetched before the gate: ${requests.join(' ')}`);
    await signIn(page);
    await page.waitForFunction(() => window.app?.isInitialized, null, WAIT);
    const late = AFTER_GATE.filter((name) => requests.some((path) => piece(name).test(path)));
    assert.deepEqual(late, AFTER_GATE);
    const at = order(logs, ['UI manager initialized successfully', '[DataAnalysisManager] Chart libraries loaded successfully',
      '[DataAnalysisManager] Data analysis manager initialized successfully', 'Tool manager initialized successfully']);
    assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `start order ${at} in\n${logs.join('\n')}`);
    const published = await page.evaluate(() => ({
      doughnut: !!window.Chart.registry.getController('doughnut'),
      radialScale: !!window.Chart.registry.getScale('radialLinear'),
      filler: !!window.Chart.registry.getPlugin('filler'),
      d3: typeof window.d3.select, sankey: typeof window.d3Sankey.sankey,
      handedOver: window.app.toolManager.getDependency('dataAnalysisManager') === window.app.dataAnalysisManager,
    }));
    assert.deepEqual(published, { doughnut: true, radialScale: true, filler: true, d3: 'function', sankey: 'function', handedOver: true });
    await page.close();
  });

  for (const [name, error] of [['d3', /^Error: .*d3-/m], ['d3-sankey', /^Error: .*d3-sankey-/m], ['screens', /^Error: Failed to load HarnuApp: /m]]) {
    it(`a ${name} piece that cannot be loaded ends the start after the sign-in with the failure screen`, async () => {
      const { page, logs } = await openPage();
      let refused = 0;
      await page.route((url) => piece(name).test(url.pathname), (route) => { refused += 1; return route.abort(); });
      await page.locator('#auth-gate').waitFor({ state: 'visible', ...WAIT });
      await signIn(page);
      const screen = page.locator('#failure-screen');
      await screen.waitFor(WAIT);
      assert.ok(refused > 0, `${name} was not asked for`);
      const text = await screen.innerText();
      assert.match(text, /Application Failed to Start/);
      assert.match(text, error);
      assert.equal(logs.some((l) => l.includes('Failed to load chart libraries:')), name !== 'screens');
      assert.equal(logs.some((l) => l.includes('Tool manager initialized')), false);
      assert.equal(await page.evaluate(() => window.updateManager === undefined), true);
      await page.close();
    });
  }
});
