import { afterEach, describe, expect, it } from 'vitest';
// The module the page's own import of the chart library resolves to.
import { Chart } from '../../../ui/node_modules/chart.js/dist/chart.js';
import { DataAnalysisManager } from '../../../ui/src/analysis/DataAnalysisManager.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();
const GLOBALS = ['Chart', 'd3', 'd3Sankey'];
afterEach(() => { for (const name of GLOBALS) delete window[name]; });

// Each part the dashboards draw with, as the chart library's registry looks it up.
const PARTS = [
  ['getScale', 'category'], ['getScale', 'linear'], ['getScale', 'radialLinear'],
  ['getElement', 'point'], ['getElement', 'line'], ['getElement', 'arc'],
  ['getPlugin', 'title'], ['getPlugin', 'tooltip'], ['getPlugin', 'legend'], ['getPlugin', 'filler'],
  ['getController', 'pie'], ['getController', 'doughnut'],
];
const registered = () => PARTS.filter(([kind, id]) => {
  try {
    return !!Chart.registry[kind](id);
  } catch {
    return false;
  }
}).map(([, id]) => id);

describe('data-analysis manager', () => {
  it('registers the chart parts and publishes the chart library, d3 and d3-sankey', async () => {
    expect(registered()).toEqual([]);
    const manager = new DataAnalysisManager({});
    await manager.init();
    expect(registered()).toEqual(PARTS.map(([, id]) => id));
    expect(window.Chart).toBe(Chart);
    // The real libraries, working: d3 lays out a scale, d3-sankey a two-node flow.
    expect(window.d3.scaleLinear().domain([0, 10]).range([0, 100])(5)).toBe(50);
    const graph = window.d3Sankey.sankey().nodeId((node) => node.id).extent([[0, 0], [100, 100]])({
      nodes: [{ id: 'a' }, { id: 'b' }], links: [{ source: 'a', target: 'b', value: 3 }],
    });
    expect(graph.links[0].value).toBe(3);
    expect(graph.nodes[1].depth).toBe(1);
    const chartLine = logs.findIndex((l) => l.includes('[DataAnalysisManager] Chart libraries loaded successfully'));
    const readyLine = logs.findIndex((l) => l.includes('[DataAnalysisManager] Data analysis manager initialized successfully'));
    expect(chartLine).toBeGreaterThanOrEqual(0);
    expect(readyLine).toBeGreaterThan(chartLine);
  });

  it.each([
    ['d3', { loadD3: () => Promise.reject(new Error('chunk d3 unreachable')) }],
    ['d3-sankey', { loadD3Sankey: () => Promise.reject(new Error('chunk d3-sankey unreachable')) }],
  ])('a %s that cannot be loaded fails the start, logged, and publishes nothing', async (name, loaders) => {
    const manager = new DataAnalysisManager({}, loaders);
    await expect(manager.init()).rejects.toThrow(`chunk ${name} unreachable`);
    expect(manager.isInitialized).toBe(false);
    expect(logs.some((l) => l.includes('Failed to load chart libraries:') && l.includes(`chunk ${name} unreachable`))).toBe(true);
    expect(logs.some((l) => l.includes('Data analysis manager initialized successfully'))).toBe(false);
    for (const global of GLOBALS) expect(window[global]).toBeUndefined();
  });
});
