import { describe, expect, it, vi } from 'vitest';
import { TreeHierarchy } from '../../../ui/src/hierarchy/TreeHierarchy.js';
import { findCommonRoot } from '../../../ui/src/hierarchy/TreeHierarchyDataManager.js';
import { TreeHierarchyDataFetchManager, NOT_CONNECTED } from '../../../ui/src/hierarchy/TreeHierarchyDataFetchManager.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();

// A tree on a detached container of 800 x 600 with no drawing context: frames are counted.
function treeOf() {
  const win = { requestAnimationFrame: vi.fn(() => 1), cancelAnimationFrame: vi.fn(), addEventListener() {}, removeEventListener() {} };
  const tree = new TreeHierarchy(document.createElement('div'), null, { win });
  tree.viewportManager.cssWidth = 800;
  tree.viewportManager.cssHeight = 600;
  tree.rootY = 300;
  return tree;
}
const built = (rows) => {
  const tree = treeOf();
  tree.processHierarchyData(rows);
  return tree;
};
// The tree as nested names: "Name[child, child]".
const shape = (node) => (node.children?.length ? `${node.name}[${node.children.map(shape).join(', ')}]` : node.name);

const DOCS = 'C:\\Users\\ada\\Documents\\Drill Rig';
const TOOLBOX = 'C:\\SOLIDWORKS Data\\browser\\Toolbox\\ansi inch\\bolts\\hex bolt.sldprt';

describe('the common root of the rows', () => {
  it.each([
    ['a project folder under Documents, a toolbox part ignored',
      [`${DOCS}\\Frame\\Frame.SLDASM`, `${DOCS}\\Pump.SLDPRT`, TOOLBOX], 'C:/Users/ada/Documents/Drill Rig/', 'Drill Rig'],
    ['the deepest keyword folder common to all wins',
      ['/data/project-x/parts/A.SLDPRT', '/data/project-x/parts/B.SLDPRT'], 'data/project-x/parts/', 'parts'],
    ['a shared keyword folder deeper in a later path: that depth counts, the first path gives the root path',
      ['/a/project/x/A.SLDPRT', '/b/c/project/B.SLDPRT', '/project/C.SLDPRT'], 'a/project/', 'project'],
    ['two shared keyword folders at equal depth: the one found first stays',
      ['/p/drill/assembly/A.SLDPRT', '/p/assembly/drill/B.SLDPRT'], 'p/drill/assembly/', 'assembly'],
    ['a keyword folder missing from one path is not used; the shared prefix is',
      ['/cad/conveyor/assembly/A.SLDPRT', '/cad/conveyor/drive/B.SLDPRT'], 'cad/conveyor/', 'conveyor'],
    ['segments are compared exactly, letter case included',
      ['/w/Drill Rig/A.SLDPRT', '/w/drill rig/B.SLDPRT'], 'w/', 'w'],
    ['drive, users, documents and desktop are skipped in the shared prefix',
      ['C:\\Users\\bob\\Desktop\\x.SLDPRT', 'C:\\Users\\bob\\Desktop\\y.SLDPRT'], 'bob/', 'bob'],
    ['library paths only: they are used after all', [TOOLBOX, TOOLBOX.replace('hex', 'cap')],
      'SOLIDWORKS Data/browser/Toolbox/ansi inch/bolts/', 'bolts'],
    ['drawings and other files do not count', ['/a/b/sheet.SLDDRW', '/a/b/model.step'], '', 'Assembly Root'],
    ['nothing shared', ['/x/A.SLDPRT', '/y/B.SLDPRT'], '', 'Assembly Root'],
    ['one path: its folders and its file name are all shared', ['/x/y/A.SLDPRT', '/x/y/A.SLDPRT'], 'x/y/A.SLDPRT/', 'A.SLDPRT'],
    ['a keyword file name in every path: the deepest place it stands counts, the first path gives the root path',
      ['/w/Drill.SLDASM', '/w/Drill.SLDASM', '/v/w/x/Drill.SLDASM'], 'w/Drill.SLDASM/', 'Drill.SLDASM'],
    ['a library word in the file name alone ignores that path',
      ['/cad/Browser Mount.SLDPRT', '/cad/rig/A.SLDPRT', '/cad/rig/B.SLDPRT'], 'cad/rig/', 'rig'],
    ['a path with a long s ending counts, as it upper-cases to S',
      ['/cad/rig/A.ſldprt', '/cad/B.SLDPRT'], 'cad/', 'cad'],
  ])('%s', (_, paths, rootPath, name) => {
    expect(findCommonRoot(paths)).toEqual({ rootPath, name });
  });
});

// The test assembly in path form: Windows paths through Drill Rig, a toolbox part, a drawing.
const PATH_ROWS = [
  { FilePath: `${DOCS}\\Drill Rig.SLDASM`, PartName: 'Drill Rig', Quantity: 1 },
  { FilePath: `${DOCS}\\Mast\\Mast.SLDASM`, PartName: '', Quantity: '' },
  { FilePath: `${DOCS}\\Mast\\Parts\\Bolt M12.sldprt`, Quantity: 8 },
  { FilePath: `${DOCS}\\Mast\\Parts\\Bolt M12.sldprt`, Quantity: 0 },
  { FilePath: `${DOCS}\\Mast\\Mast.SLDDRW` },
  { FilePath: TOOLBOX, PartName: 'Hex Bolt' },
];

describe('the tree from the paths', () => {
  it('folders below the common root become folder nodes, each row a component; drawings are left out', () => {
    const tree = built(PATH_ROWS);
    const top = tree.hierarchyData;
    expect(top).toMatchObject({ id: 'root', name: 'Drill Rig', type: 'root', level: 0 });
    expect(shape(top)).toBe('Drill Rig[Drill Rig, Mast[Mast, Parts[Bolt M12, Bolt M12]], C:[SOLIDWORKS Data[browser[Toolbox[ansi inch[bolts[Hex Bolt]]]]]]]');
    const mast = top.children[1];
    expect(mast).toMatchObject({ id: 'dir_Mast', type: 'directory', filepath: 'Mast', level: 1 });
    expect(mast.children[1]).toMatchObject({ id: 'dir_Mast_Parts', filepath: 'Mast/Parts', level: 2 });
    const [bolt, again] = mast.children[1].children;
    expect([bolt.id, again.id]).toEqual(['file_2', 'file_3']);
    expect([bolt.type, bolt.quantity, again.quantity]).toEqual(['part', 8, 1]);
    expect(mast.children[0]).toMatchObject({ id: 'file_1', name: 'Mast', type: 'assembly', quantity: 1 });
    expect(bolt.data).toBe(PATH_ROWS[2]);
  });

  it('folders written with doubled or other separators are one folder node', () => {
    const top = built([{ FilePath: '/r/Project/Top.SLDASM' }, { FilePath: '/r/Project/a/b/X.SLDPRT' },
      { FilePath: '/r/Project/a//b/Y.SLDPRT' }, { FilePath: '\\r\\Project\\a\\b\\Z.sldprt' }, { FilePath: '/r/Project/a/W.SLDPRT' }]).hierarchyData;
    expect(shape(top)).toBe('Project[Top, a[b[X, Y, Z], W]]');
    expect(top.children[1].children[0]).toMatchObject({ id: 'dir_a_b', filepath: 'a/b', level: 2 });
  });

  it.each([
    ['not a list', { rows: [] }],
    ['an empty list', []],
    ['a first row without a file-path column', [{ Name: 'x' }, { FilePath: '/a/b.SLDPRT' }]],
  ])('%s leaves the tree as it was', (_, rows) => {
    const tree = built(PATH_ROWS);
    const before = tree.hierarchyData;
    expect(tree.processHierarchyData(rows)).toBe(false);
    expect(tree.hierarchyData).toBe(before);
  });

  it('logs why a first row without a file-path column changes nothing', () => {
    built([{ filepath: '' }]);
    expect(logs.some((line) => line.includes('No filepath column found in data.'))).toBe(true);
  });
});

const row = (path, parent, extra = {}) => ({ FilePath: path, ParentAssemblyPath: parent, ...extra });

describe('the tree from the parent column', () => {
  it.each([
    ['empty parents hang under the root',
      [row('/p/A.SLDASM', ''), row('/p/B.SLDPRT', '')], 'p[A, B]'],
    ['a single top-level assembly becomes the top node',
      [row('/p/Top.SLDASM', ''), row('/p/A.SLDPRT', '/p/Top.SLDASM'), row('/p/B.SLDPRT', '/p/Top.SLDASM')], 'Top[A, B]'],
    ['a parent not among the rows puts the component under the root',
      [row('/p/A.SLDPRT', '/elsewhere/X.SLDASM'), row('/p/B.SLDPRT', '/p/A.SLDPRT')], 'A[B]'],
    ['a part under two sub-assemblies is listed under each',
      [row('/p/Top.SLDASM', ''), row('/p/S1.SLDASM', '/p/Top.SLDASM'), row('/p/S2.SLDASM', '/p/Top.SLDASM'),
        row('/p/Pin.SLDPRT', '/p/S1.SLDASM'), row('/p/Pin.SLDPRT', '/p/S2.SLDASM')], 'Top[S1[Pin], S2[Pin]]'],
    ['a self-parent hangs under the root once',
      [row('/p/A.SLDASM', ''), row('/p/Loop.SLDPRT', '/p/Loop.SLDPRT'), row('/p/Loop.SLDPRT', '/p/Loop.SLDPRT')], 'p[A, Loop]'],
    ['a cycle is cut where it closes',
      [row('/p/X.SLDASM', '/p/Y.SLDASM'), row('/p/Y.SLDASM', '/p/X.SLDASM')], 'Y[X]'],
    ['a longer cycle listed children first is cut where it closes',
      [row('/p/C.SLDPRT', '/p/B.SLDASM'), row('/p/B.SLDASM', '/p/A.SLDASM'), row('/p/A.SLDASM', '/p/C.SLDPRT')], 'A[B[C]]'],
    ['a component whose own child is named its parent hangs under the root as well, with its children',
      [row('/p/Top.SLDASM', ''), row('/p/S.SLDASM', '/p/Top.SLDASM'), row('/p/Pin.SLDPRT', '/p/S.SLDASM'),
        row('/p/S.SLDASM', '/p/Pin.SLDPRT'), row('/p/Pin.SLDPRT', '/p/Top.SLDASM')], 'p[Top[S[Pin], Pin], S[Pin]]'],
    ['a drawing row and a row without a path are skipped',
      [row('/p/A.SLDASM', ''), row('/p/A.SLDDRW', '/p/A.SLDASM'), row('', '/p/A.SLDASM'), row('/p/b.sldprt', '/p/A.SLDASM')], 'A[b]'],
  ])('%s', (_, rows, expected) => {
    expect(shape(built(rows).hierarchyData)).toBe(expected);
  });

  it('ids, names, types and quantities come from the rows', () => {
    const top = built([
      row('C:\\Rig\\Top.SLDASM', '', { PartName: 'Rig' }),
      row('C:\\Rig\\Arm.v2.sldprt', 'C:\\Rig\\Top.SLDASM', { Quantity: '3' }),
      row('C:\\Rig\\Nut.SLDPRT', 'C:\\Rig\\Top.SLDASM', { Quantity: 0, PartName: 'Nut M8' }),
    ]).hierarchyData;
    expect(top).toMatchObject({ id: 'comp_C__Rig_Top_SLDASM', name: 'Rig', type: 'assembly', parent: null });
    expect(top.children.map((c) => [c.id, c.name, c.type, c.quantity, c.level])).toEqual([
      ['comp_C__Rig_Arm_v2_sldprt', 'Arm.v2', 'part', '3', 2],
      ['comp_C__Rig_Nut_SLDPRT', 'Nut M8', 'part', 1, 2],
    ]);
  });
});

const finite = (nodes) => nodes.every((n) => Number.isFinite(n.x) && Number.isFinite(n.y));

describe('layout', () => {
  const SAMPLE = [row('/p/Top.SLDASM', ''), row('/p/S1.SLDASM', '/p/Top.SLDASM'), row('/p/S2.SLDASM', '/p/Top.SLDASM'),
    row('/p/Pin.SLDPRT', '/p/S1.SLDASM'), row('/p/Pin.SLDPRT', '/p/S2.SLDASM'), row('/p/Pin.SLDPRT', '/p/S2.SLDASM'),
    row('/p/Nut.SLDPRT', '/p/Pin.SLDPRT'), row('/p/Cap.SLDPRT', '/p/Top.SLDASM')];

  it('draws one copy per appearance, each with its own subtree, centred on its parent', () => {
    const tree = built(SAMPLE);
    const drawn = tree.nodes.map((n) => `${n.name}@${n.depth}:${n.x},${n.y}`);
    // Top's leaves: Nut (under S1's Pin), two Nuts (under S2's two Pins), Cap: four leaves, 60 apart.
    expect(drawn).toEqual([
      'Top@0:100,300',
      'S1@1:350,210', 'Pin@2:600,210', 'Nut@3:850,210',
      'S2@1:350,300', 'Pin@2:600,270', 'Nut@3:850,270', 'Pin@2:600,330', 'Nut@3:850,330',
      'Cap@1:350,390',
    ]);
    expect(tree.nodes.map((n) => n.subtreeHeight)).toEqual([240, 60, 60, 60, 120, 60, 60, 60, 60, 60]);
    expect(tree.links.map((l) => `${l.source.name}>${l.target.name}`)).toEqual(
      ['Top>S1', 'Top>S2', 'Top>Cap', 'S1>Pin', 'Pin>Nut', 'S2>Pin', 'S2>Pin', 'Pin>Nut', 'Pin>Nut']);
    expect(tree.nodes[5].parentId).toBe('comp__p_S2_SLDASM');
    expect(finite(tree.nodes)).toBe(true);
  });

  it('loops and repeats together still give a finite drawing', () => {
    const tree = built([...SAMPLE, row('/p/Top.SLDASM', '/p/Nut.SLDPRT'), row('/p/S1.SLDASM', '/p/S1.SLDASM')]);
    expect(tree.nodes.length).toBeGreaterThan(0);
    expect(tree.nodes.length).toBeLessThan(40);
    expect(finite(tree.nodes)).toBe(true);
  });

  it('the Vertical Spacing slider at 20 puts leaves 20 apart and keeps zoom and pan', () => {
    const tree = built([row('/p/Top.SLDASM', ''), ...['A', 'B', 'C'].map((n) => row(`/p/${n}.SLDPRT`, '/p/Top.SLDASM'))]);
    Object.assign(tree.viewport, { scale: 0.7, offsetX: 12, offsetY: -8 });
    tree.nodeSpacing = 20;
    tree.recalculateLayout();
    expect(tree.nodes.slice(1).map((n) => n.y)).toEqual([280, 300, 320]);
    expect(tree.viewport).toMatchObject({ scale: 0.7, offsetX: 12, offsetY: -8 });
  });

  it('a new set of rows is fitted: its extent is centred on the canvas', () => {
    const tree = built(SAMPLE);
    const xs = tree.nodes.map((n) => n.x);
    const ys = tree.nodes.map((n) => n.y);
    const centre = tree.worldToScreen(0, (Math.min(...ys) + Math.max(...ys)) / 2);
    expect(centre.y).toBeCloseTo(300, 6);
    expect(tree.worldToScreen(Math.min(...xs), 0).x).toBeGreaterThan(0);
  });
});

describe('where the rows come from', () => {
  const ROWS = { headers: ['FilePath', 'ParentAssemblyPath', 'PartName'], rows: [['/p/Top.SLDASM', '', 'Top'], ['/p/A.SLDPRT', '/p/Top.SLDASM', 'A']] };

  function loaderOf({ cached = null, fetch = vi.fn() } = {}) {
    const tree = treeOf();
    const cache = { readCache: vi.fn(async () => cached) };
    const fetcher = { fetchProperties: fetch };
    tree.dataFetchManager = new TreeHierarchyDataFetchManager(tree, { cache, fetcher });
    tree.infoCardManager.showNotice = vi.fn();
    return { tree, cache, fetcher };
  }

  it('the cache is read first; the tool server is asked only when it is empty', async () => {
    const { tree, fetcher } = loaderOf({ cached: ROWS });
    await tree.fetchHierarchyData();
    expect(shape(tree.hierarchyData)).toBe('Top[A]');
    expect(fetcher.fetchProperties).not.toHaveBeenCalled();
  });

  it('with an empty cache one overview is fetched without the file import, its rows drawn', async () => {
    const fetch = vi.fn(async (_mcp, onData, _onError, _onMessage, onDone, options) => {
      expect(options).toEqual({ disableFileImportFallback: true });
      onDone();
      onData(ROWS);
    });
    const { tree } = loaderOf({ fetch });
    await tree.fetchHierarchyData();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(shape(tree.hierarchyData)).toBe('Top[A]');
    expect(tree.dataFetchManager.loader.isVisible).toBe(false);
  });

  it('a second press while a fetch runs starts no second fetch', async () => {
    let finish;
    const fetch = vi.fn(async () => {}).mockImplementationOnce(() => new Promise((resolve) => { finish = resolve; }));
    const { tree } = loaderOf({ fetch });
    const first = tree.fetchHierarchyData();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    await tree.fetchHierarchyData();
    finish();
    await first;
    await tree.fetchHierarchyData();
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['the fetch service reports an error', (_m, _d, onError) => onError('SolidWorks connection not available.'),
      'Failed to fetch properties: SolidWorks connection not available.'],
    ['the fetch service throws', () => { throw new Error('boom'); }, NOT_CONNECTED],
    ['the rows cannot be drawn', (_m, onData) => onData([{ Name: 'no path' }]), 'No filepath column found in data.'],
  ])('%s: the text is logged and shown as an error notice; the tree stays', async (_, fetch, text) => {
    const { tree } = loaderOf({ fetch: vi.fn(fetch) });
    await tree.fetchHierarchyData();
    expect(tree.infoCardManager.showNotice).toHaveBeenCalledWith(text, 'error');
    expect(logs.some((line) => line.includes(text))).toBe(true);
    expect(tree.hierarchyData).toBe(null);
    expect(tree.dataFetchManager.loader.isVisible).toBe(false);
  });

  it('opening reads the cache quietly: nothing there, nothing shown', async () => {
    const { tree } = loaderOf();
    expect(await tree.dataFetchManager.loadInitialData()).toBe(false);
    expect(tree.infoCardManager.showNotice).not.toHaveBeenCalled();
  });
});

describe('the test assembly of the stand-in tool server', () => {
  it('a part under two sub-assemblies, a toolbox bolt, a self-parent and a drawing give the expected tree', async () => {
    const { default: assembly } = await import('../../fakes/tool_server/drill_rig_assembly.json');
    const rows = assembly.components.map((c) => ({ FilePath: c.path, ParentAssemblyPath: c.parent, PartName: c.name, Quantity: c.quantity }));
    const tree = built(rows);
    expect(shape(tree.hierarchyData)).toBe('Drill Rig[Mast[Boom, Pivot Pin], Base Frame[Pivot Pin, Hex Bolt], Hose]');
    expect(tree.nodes.map((n) => n.name)).toEqual(['Drill Rig', 'Mast', 'Boom', 'Pivot Pin', 'Base Frame', 'Pivot Pin', 'Hex Bolt', 'Hose']);
    expect(finite(tree.nodes)).toBe(true);
  });
});
