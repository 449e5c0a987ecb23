// The canvas on its own page, with the real tool server manager over the fake bridge that the
// test installed. The clipboard is recorded.
import { TreeHierarchyCanvas } from '/ui/src/hierarchy/TreeHierarchyCanvas.js';
import { McpManager } from '/ui/src/services/mcpManager.js';

window.__copied = [];
Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => { window.__copied.push(text); } } });

const mcpManager = new McpManager();
const tree = new TreeHierarchyCanvas(document.getElementById('host'), mcpManager);
tree.setupView();
window.tree = tree;
window.mcpManager = mcpManager;
window.frames = 0;
const render = tree.render.bind(tree);
tree.render = () => { window.frames += 1; render(); };
