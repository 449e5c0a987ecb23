import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TreeHierarchyCanvas } from '../../../ui/src/hierarchy/TreeHierarchyCanvas.js';
import { drawnLabel, fullLabel, labelHash } from '../../../ui/src/hierarchy/TreeHierarchyViewportManager.js';

beforeEach(() => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {})));

// A canvas of W x H CSS pixels without a drawing context; frames are counted, not drawn.
function canvasOf(width = 800, height = 600) {
  const win = { requestAnimationFrame: vi.fn(() => 1), cancelAnimationFrame: vi.fn(), addEventListener() {}, removeEventListener() {} };
  const tree = new TreeHierarchyCanvas(document.createElement('div'), null, { win });
  tree.viewportManager.cssWidth = width;
  tree.viewportManager.cssHeight = height;
  return { tree, frames: win.requestAnimationFrame };
}
const node = (x, y, extra = {}) => ({ id: `n${x}_${y}`, name: 'P', type: 'part', depth: 1, quantity: 1, x, y, ...extra });
const close = (a, b) => { expect(a.x).toBeCloseTo(b.x, 9); expect(a.y).toBeCloseTo(b.y, 9); };

describe('transforms', () => {
  it.each([
    ['identity', { offsetX: 0, offsetY: 0, scale: 1 }, [10, 20], [10, 20]],
    ['scale about the centre', { offsetX: 0, offsetY: 0, scale: 2 }, [500, 300], [600, 300]],
    ['offset in screen pixels', { offsetX: 30, offsetY: -10, scale: 0.5 }, [400, 300], [430, 290]],
    ['both', { offsetX: -50, offsetY: 25, scale: 3 }, [0, 0], [-850, -575]],
  ])('%s', (_, view, world, screen) => {
    const { tree } = canvasOf();
    Object.assign(tree.viewport, view);
    close(tree.worldToScreen(...world), { x: screen[0], y: screen[1] });
    close(tree.screenToWorld(...screen), { x: world[0], y: world[1] });
  });
});

describe('zoom', () => {
  it.each([
    ['in, off centre', 1, -100, [123, 456]],
    ['out, at the corner', 1.4, 100, [0, 0]],
    ['in, at the centre', 0.3, -3, [400, 300]],
  ])('the wheel keeps the point under the pointer: %s', (_, scale, deltaY, [px, py]) => {
    const { tree } = canvasOf();
    Object.assign(tree.viewport, { scale, offsetX: 37, offsetY: -21 });
    const before = tree.screenToWorld(px, py);
    tree.canvas = { getBoundingClientRect: () => ({ left: 0, top: 0 }) };
    tree.interactionManager.onWheel({ preventDefault() {}, clientX: px, clientY: py, deltaY });
    expect(tree.viewport.scale).toBeCloseTo(scale * (deltaY > 0 ? 0.9 : 1.1), 12);
    close(tree.worldToScreen(before.x, before.y), { x: px, y: py });
  });

  it('a wheel step in at the largest scale changes nothing and asks for no frame', () => {
    const { tree, frames } = canvasOf();
    Object.assign(tree.viewport, { scale: 3, offsetX: 5, offsetY: 6 });
    tree.canvas = { getBoundingClientRect: () => ({ left: 0, top: 0 }) };
    const prevented = vi.fn();
    tree.interactionManager.onWheel({ preventDefault: prevented, clientX: 10, clientY: 10, deltaY: -1 });
    expect(tree.viewport).toMatchObject({ scale: 3, offsetX: 5, offsetY: 6 });
    expect(frames).not.toHaveBeenCalled();
    expect(prevented).toHaveBeenCalled();
  });

  it.each([
    ['in', 'zoomIn', 1, 1.2], ['out', 'zoomOut', 1, 1 / 1.2], ['in, clamped', 'zoomIn', 2.9, 3], ['out, clamped', 'zoomOut', 0.11, 0.1],
  ])('the buttons zoom %s and keep the offsets', (_, method, scale, expected) => {
    const { tree } = canvasOf();
    Object.assign(tree.viewport, { scale, offsetX: 11, offsetY: 12 });
    tree[method]();
    expect(tree.viewport.scale).toBeCloseTo(expected, 12);
    expect([tree.viewport.offsetX, tree.viewport.offsetY]).toEqual([11, 12]);
  });
});

describe('fit', () => {
  // Widths without a context: 7 px a character (8 for the top node's bold font).
  it.each([
    ['a small tree is not enlarged', [node(100, 300, { name: 'Top', type: 'root', depth: 0 }), node(350, 270), node(350, 330)], 1],
    ['a wide tree is shrunk to 90 % of the width', [node(100, 300, { name: 'Top', type: 'root', depth: 0 }), node(5100, 300)],
      0.9 * 800 / (5100 + 5 + 16 + 7 + 20 - (100 - 10 - 20))],
    ['a tall tree is shrunk to 90 % of the height', [node(100, -2000), node(100, 2000)], 0.9 * 600 / 4040],
    ['a huge tree stops at the smallest scale', [node(0, -1e6), node(0, 1e6)], 0.1],
  ])('%s, its extent centred', (_, nodes, scale) => {
    const { tree } = canvasOf();
    tree.showLayout({ id: 'root' }, nodes, []);
    expect(tree.viewport.scale).toBeCloseTo(scale, 9);
    const xs = nodes.flatMap((n) => {
      const r = n.type === 'root' ? 10 : 5;
      return [n.x - r - 20, n.x + r + 16 + fullLabel(n).length * (n.type === 'root' ? 8 : 7) + 20];
    });
    const ys = nodes.flatMap((n) => [n.y - 20, n.y + 20]);
    close(tree.worldToScreen((Math.min(...xs) + Math.max(...xs)) / 2, (Math.min(...ys) + Math.max(...ys)) / 2), { x: 400, y: 300 });
  });

  it('the fit reserves room for the full name and quantity; without nodes the scale is 0.5', () => {
    const { tree } = canvasOf();
    const long = node(0, 0, { name: 'A'.repeat(25), quantity: 3, depth: 0 });
    tree.showLayout({}, [long], []);
    expect(tree.viewportManager.widths.size).toBe(1);
    expect([...tree.viewportManager.widths.values()]).toEqual([fullLabel(long).length * 7]);
    tree.showLayout(null, [], []);
    expect(tree.viewport).toMatchObject({ scale: 0.5, offsetX: 0, offsetY: 0 });
  });
});

describe('labels', () => {
  it.each([
    ['short', 'Bracket', 1, 'Bracket', 'Bracket'],
    ['20 characters stay whole', 'A'.repeat(20), 1, 'A'.repeat(20), 'A'.repeat(20)],
    ['25 characters with quantity 3', 'Hydraulic Cylinder Mount1', 3, 'Hydraulic Cylinde... (3)', 'Hydraulic Cylinder Mount1 (3)'],
    ['quantity 1 is not shown', 'Pin', '1', 'Pin', 'Pin'],
    ['a text quantity counts', 'Pin', '4', 'Pin (4)', 'Pin (4)'],
  ])('%s', (_, name, quantity, drawn, full) => {
    expect(drawnLabel({ name, quantity })).toBe(drawn);
    expect(fullLabel({ name, quantity })).toBe(full);
  });

  it.each([['', '45h'], ['a', '3t1g'], ['Gearbox Housing', '5pd0w0']])('the hash of %j is %s', (label, hash) => {
    expect(labelHash(label)).toBe(hash);
  });
});

describe('label width cache', () => {
  it('holds 1,000 entries, drops the least recently used, keys by font and hash', () => {
    const { tree } = canvasOf();
    const measure = vi.fn((text) => ({ width: text.length * 10 }));
    tree.ctx = { font: 'x', measureText: measure };
    const cache = tree.viewportManager;
    for (let i = 0; i < 1000; i++) cache.measureTextWidth(`label ${i}`);
    expect(cache.widths.size).toBe(1000);
    expect(cache.measureTextWidth('label 0')).toBe(70);
    expect(measure).toHaveBeenCalledTimes(1000);
    cache.measureTextWidth('label new');
    expect(cache.widths.size).toBe(1000);
    // "label 0" was used last, so "label 1" went.
    expect(cache.widths.has(`12px Arial|${labelHash('label 0')}`)).toBe(true);
    expect(cache.widths.has(`12px Arial|${labelHash('label 1')}`)).toBe(false);
    cache.measureTextWidth('label 1');
    expect(measure).toHaveBeenCalledTimes(1002);
    // The top node's font is a key of its own and is measured in that font.
    measure.mockImplementationOnce(() => ({ width: tree.ctx.font === 'bold 14px Arial' ? 99 : 0 }));
    expect(cache.measureTextWidth('label 0', true)).toBe(99);
    expect(cache.widths.has(`bold 14px Arial|${labelHash('label 0')}`)).toBe(true);
    tree.cleanup();
    expect(cache.widths.size).toBe(0);
  });
});

describe('hit test', () => {
  it.each([[0, 0, 'a'], [10, 0, 'a'], [10.5, 0, null], [200, 7, 'b']])('at world (%d, %d): %s', (x, y, expected) => {
    const { tree } = canvasOf();
    tree.nodes = [node(0, 0, { id: 'a' }), node(200, 0, { id: 'b', type: 'root' }), node(200, 1, { id: 'c' })];
    const screen = tree.worldToScreen(x, y);
    expect(tree.findNodeAt(screen.x, screen.y)?.id ?? null).toBe(expected);
  });
});

describe('Open File', () => {
  // A tool server manager double: its status check, tool list and answer are staged per case.
  function manager({ connected = true, tools = ['cad_OpenFile'], answer, statusFails = false } = {}) {
    return {
      isConnected: connected,
      checkStatus: vi.fn(async () => { if (statusFails) throw new Error('status'); }),
      hasToolAvailable: (name) => tools.includes(name),
      refreshTools: vi.fn(async () => {}),
      callTool: vi.fn(async () => { if (answer instanceof Error) throw answer; return answer; }),
    };
  }
  function run(mcp, path, clipboard = vi.fn(async () => {})) {
    const { tree } = canvasOf();
    tree.mcpManager = mcp;
    tree.win.navigator = { clipboard: { writeText: clipboard } };
    const notices = [];
    tree.infoCardManager.showNotice = (text, kind) => notices.push([kind, text]);
    return tree.infoCardManager.openFile(path).then(() => ({ notices, clipboard }));
  }

  it.each([
    ['no path', manager(), '', [['error', 'No file path available']], false],
    ['no manager', null, 'C:\\a.SLDPRT', [['warning', 'Path copied. Connect MCP to open via CAD.']], true],
    ['not connected, status failing', manager({ connected: false, statusFails: true }), 'C:\\a.SLDPRT',
      [['warning', 'Path copied. Connect MCP to open via CAD.']], true],
    ['true', manager({ answer: true }), 'C:\\a.SLDPRT', [['success', 'Opening file via CAD...']], false],
    ['success with a message', manager({ answer: { success: true, message: 'Opened a.SLDPRT' } }), 'C:\\a.SLDPRT',
      [['success', 'Opened a.SLDPRT']], false],
    ['success false with a message', manager({ answer: { success: false, message: 'locked' } }), 'C:\\a.SLDPRT',
      [['error', 'Open failed: locked']], false],
    ['a text', manager({ answer: 'busy' }), 'C:\\a.SLDPRT', [['error', 'Open failed: busy']], false],
    ['nothing usable', manager({ answer: {} }), 'C:\\a.SLDPRT', [['error', 'Open failed: Open failed']], false],
    ['a thrown failure', manager({ answer: new Error('Tool call failed: pipe closed') }), 'C:\\a.SLDPRT',
      [['error', 'Open error: Tool call failed: pipe closed']], false],
  ])('%s', async (_, mcp, path, expected, copied) => {
    const { notices, clipboard } = await run(mcp, path);
    expect(notices).toEqual(expected);
    expect(clipboard.mock.calls).toEqual(copied ? [[path]] : []);
    if (mcp && path && mcp.isConnected) expect(mcp.callTool).toHaveBeenCalledWith('cad_OpenFile', { filePath: path });
  });

  it('refreshes the tools when cad_OpenFile is not listed; a refused clipboard write is an open error', async () => {
    const mcp = manager({ tools: [], answer: true });
    await run(mcp, '/p/a.SLDASM');
    expect(mcp.refreshTools).toHaveBeenCalledOnce();
    const refused = vi.fn(async () => { throw new DOMException('Write permission denied.', 'NotAllowedError'); });
    const { notices } = await run(manager({ connected: false }), '/p/a.SLDASM', refused);
    expect(notices).toEqual([['error', 'Open error: Write permission denied.']]);
  });
});

describe('notices', () => {
  it.each([['success', 2000], ['warning', 2000], ['info', 2000], ['error', 4000]])(
    'a %s notice stays %d ms, then leaves over 300 ms; its text stays text', (kind, stay) => {
      vi.useFakeTimers();
      try {
        const { tree } = canvasOf();
        tree.doc = document;
        const notice = tree.infoCardManager.showNotice('<b>locked</b>', kind);
        expect(notice.textContent).toBe('<b>locked</b>');
        expect(notice.querySelector('b')).toBeNull();
        expect(notice.className).toBe(`tree-notice tree-notice--${kind}`);
        vi.advanceTimersByTime(stay - 1);
        expect(notice.classList.contains('leaving')).toBe(false);
        vi.advanceTimersByTime(1);
        expect(notice.classList.contains('leaving')).toBe(true);
        expect(notice.isConnected).toBe(true);
        vi.advanceTimersByTime(300);
        expect(notice.isConnected).toBe(false);
      } finally {
        vi.useRealTimers();
      }
    });
});

describe('drawing', () => {
  // A context that records what is drawn.
  function recordingContext() {
    const drawn = { arcs: [], curves: 0, labels: [] };
    const ctx = new Proxy({ drawn }, {
      get(target, key) {
        if (key in target) return target[key];
        if (key === 'arc') return (x, y) => drawn.arcs.push([x, y]);
        if (key === 'bezierCurveTo') return () => { drawn.curves += 1; };
        if (key === 'fillText') return (text) => drawn.labels.push(text);
        if (key === 'measureText') return (text) => ({ width: text.length * 7 });
        return () => {};
      },
      set(target, key, value) { target[key] = value; return true; },
    });
    return { ctx, drawn };
  }

  it('draws what meets the view: nodes and links far outside it are left out, a link across it is drawn', () => {
    const { tree } = canvasOf(800, 600);
    const { ctx, drawn } = recordingContext();
    tree.ctx = ctx;
    const inView = node(100, 300, { name: 'Seen', depth: 0 });
    const farRight = node(5000, 300, { name: 'Right', depth: 1 });
    const farBelow = node(5000, 9000, { name: 'Below', depth: 2 });
    // A node left of the view whose long label reaches into it is drawn.
    const labelInView = node(-100, 320, { name: 'A'.repeat(20), depth: 1 });
    tree.hierarchyData = { id: 'root' };
    tree.nodes = [inView, farRight, farBelow, labelInView];
    tree.links = [{ source: inView, target: farRight }, { source: farRight, target: farBelow }];
    tree.render();
    expect(drawn.arcs).toEqual([[100, 300], [-100, 320]]);
    expect(drawn.labels).toEqual(['Seen', 'A'.repeat(20)]);
    expect(drawn.curves).toBe(1);
  });

  // The view is 800 x 600 at scale 1, so world and screen agree; labels are 7 px a character.
  // A node is drawn while its circle or its label's box (4 px round the text, 2 px above and
  // below half the font size) touches the view, and left out once both are past an edge.
  it.each([
    ['circle across the left edge', node(-3, 300), true],
    ['circle across the right edge', node(804, 300), true],
    ['circle past the right edge', node(806, 300), false],
    ['label box touching the top', node(100, -8), true],
    ['label box past the top', node(100, -9), false],
    ['label box touching the bottom', node(100, 608), true],
    ['label box past the bottom', node(100, 609), false],
    ['label box ending at the left edge', node(-5 - 8 - 14 - 4, 300, { name: 'AB' }), true],
    ['label box ending left of the left edge', node(-5 - 8 - 14 - 4 - 1, 300, { name: 'AB' }), false],
    ['top node: its larger circle across the top', node(100, -10, { type: 'root' }), true],
    ['top node: past the top', node(100, -11, { type: 'root' }), false],
  ])('a node at the edge: %s', (_, at, drawnThere) => {
    const { tree } = canvasOf(800, 600);
    const { ctx, drawn } = recordingContext();
    tree.ctx = ctx;
    tree.hierarchyData = { id: 'root' };
    tree.nodes = [node(400, 300, { name: 'Middle' }), at];
    tree.render();
    expect(drawn.arcs).toEqual(drawnThere ? [[400, 300], [at.x, at.y]] : [[400, 300]]);
    expect(drawn.labels).toEqual(drawnThere ? ['Middle', at.name] : ['Middle']);
  });

  it('a label is measured once over many frames, and again when its node is renamed or its quantity changes', () => {
    const { tree } = canvasOf(800, 600);
    const { ctx, drawn } = recordingContext();
    const measured = [];
    const boxes = [];
    tree.ctx = new Proxy(ctx, {
      get(target, key) {
        if (key === 'measureText') return (text) => { measured.push(text); return { width: text.length * 7 }; };
        if (key === 'fillRect') return (x, y, w) => boxes.push(w);
        return target[key];
      },
      set(target, key, value) { target[key] = value; return true; },
    });
    const part = node(100, 300, { name: 'Arm', depth: 0 });
    tree.hierarchyData = { id: 'root' };
    tree.nodes = [part];
    for (let i = 0; i < 3; i++) tree.render();
    part.name = 'Longer arm';
    tree.render();
    part.quantity = 2;
    tree.render();
    expect(drawn.labels).toEqual(['Arm', 'Arm', 'Arm', 'Longer arm', 'Longer arm (2)']);
    expect(measured).toEqual(['Arm', 'Longer arm', 'Longer arm (2)']);
    // Each frame fills the canvas, then the label's box: the text's width and 4 px each side.
    expect(boxes.filter((_, i) => i % 2 === 1)).toEqual([3, 3, 3, 10, 14].map((n) => n * 7 + 8));
  });

  it('each node gets its own outline and each label its own font, over frames that set only what changes', () => {
    const { tree } = canvasOf(800, 600);
    const { ctx } = recordingContext();
    const seen = [];
    tree.ctx = new Proxy(ctx, {
      get(target, key) {
        if (key === 'stroke') return () => seen.push(`${target.strokeStyle} ${target.lineWidth}`);
        if (key === 'fillText') return (text) => seen.push(`${text}: ${target.font}`);
        return target[key];
      },
      set(target, key, value) { target[key] = value; return true; },
    });
    const [root, a, b, c] = [
      node(100, 100, { name: 'Top', type: 'root', depth: 0 }), node(100, 200, { name: 'A' }),
      node(100, 300, { name: 'B' }), node(100, 400, { name: 'C' }),
    ];
    tree.hierarchyData = { id: 'root' };
    tree.nodes = [a, root, b, c];
    const { selected, hover, text } = tree.colors;
    const frame = (sel, hov) => {
      seen.length = 0;
      [tree.selectedNode, tree.hoveredNode] = [sel, hov];
      tree.render();
      return seen.slice(1); // the links' one stroke comes first
    };
    const outline = (n, sel, hov) => (n === sel ? `${selected} 2` : n === hov ? `${hover} 1.5` : `${text} 0.5`);
    const expected = (sel, hov) => [a, root, b, c].flatMap((n) => [outline(n, sel, hov),
      `${n.name}: ${n === root ? 'bold 14px Arial' : '12px Arial'}`]);
    // The first frame measures every label; the later ones draw from what was measured.
    for (const [sel, hov] of [[b, c], [b, c], [a, b], [null, root], [c, null]]) {
      expect(frame(sel, hov)).toEqual(expected(sel, hov));
    }
  });

  it('with no tree it draws the three-line empty state', () => {
    const { tree } = canvasOf();
    const { ctx, drawn } = recordingContext();
    tree.ctx = ctx;
    tree.render();
    expect(drawn.labels).toEqual(['Assembly Tree View', 'No hierarchy data loaded',
      'Click "Fetch Hierarchy" in the header to load data']);
  });
});
