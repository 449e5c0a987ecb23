// Draws one frame: background, the empty state or the links, nodes and labels under the view
// transform. Frames are asked for through the tree's requestRender, one per animation frame.
import { NODE_FONT, ROOT_FONT, nodeRadiusOf } from './TreeHierarchyViewportManager.js';

const TYPE_COLORS = { assembly: 'assembly', part: 'part', directory: 'category', root: 'root' };
// The label sits this far right of the circle; its background box reaches 4 further each side.
const LABEL_GAP = 8;
const LABEL_PAD = 4;

export class TreeHierarchyRenderManager {
  constructor(tree) {
    this.tree = tree;
    this.depths = { nodes: null, length: 0, deepest: 0 };
  }

  // The deepest layout depth, found once per layout rather than every frame.
  deepestOf(nodes) {
    const known = this.depths;
    if (known.nodes !== nodes || known.length !== nodes.length) {
      let deepest = 0;
      for (const node of nodes) if ((node.depth ?? 0) > deepest) deepest = node.depth;
      this.depths = { nodes, length: nodes.length, deepest };
    }
    return this.depths.deepest;
  }

  fillOf(node, deepest) {
    const { colors, magmaColors } = this.tree;
    if (deepest > 0) return magmaColors[Math.min(9, Math.floor((node.depth / deepest) * 9))];
    return colors[TYPE_COLORS[node.type]] ?? '#888888';
  }

  // The part of the world the canvas shows, in world units.
  seenBounds() {
    const { width: W, height: H } = this.tree.viewportManager.size;
    const topLeft = this.tree.screenToWorld(0, 0);
    const bottomRight = this.tree.screenToWorld(W, H);
    return { minX: topLeft.x, minY: topLeft.y, maxX: bottomRight.x, maxY: bottomRight.y };
  }

  render() {
    const { ctx, colors, nodes, links, viewport } = this.tree;
    if (!ctx) return;
    const { width: W, height: H } = this.tree.viewportManager.size;
    ctx.save();
    ctx.fillStyle = colors.background;
    ctx.fillRect(0, 0, W, H);
    if (!this.tree.hierarchyData || !nodes.length) {
      ctx.fillStyle = colors.text;
      ctx.font = '18px Arial';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText('Assembly Tree View', W / 2, H / 2 - 20);
      ctx.fillText('No hierarchy data loaded', W / 2, H / 2 + 10);
      ctx.fillText('Click "Fetch Hierarchy" in the header to load data', W / 2, H / 2 + 40);
      ctx.restore();
      return;
    }
    ctx.translate(W / 2, H / 2);
    ctx.scale(viewport.scale, viewport.scale);
    ctx.translate(viewport.offsetX / viewport.scale, viewport.offsetY / viewport.scale);
    ctx.translate(-W / 2, -H / 2);

    // Only what meets the visible part of the world is drawn; a link's curve stays inside the
    // box of its two ends, so that box decides.
    const seen = this.seenBounds();
    ctx.strokeStyle = colors.link;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const { source, target } of links) {
      if (Math.max(source.x, target.x) < seen.minX || Math.min(source.x, target.x) > seen.maxX
        || Math.max(source.y, target.y) < seen.minY || Math.min(source.y, target.y) > seen.maxY) continue;
      const bend = source.x + (target.x - source.x) * 0.6;
      ctx.moveTo(source.x, source.y);
      ctx.bezierCurveTo(bend, source.y, bend, target.y, target.x, target.y);
    }
    ctx.stroke();

    const deepest = this.deepestOf(nodes);
    // Every label is drawn left-aligned and centred on its node: set once for the frame. What
    // the frame last set is kept here, since WebKit writes the font out anew at every read.
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    const pen = { font: null, stroke: null, lineWidth: null };
    for (const node of nodes) {
      // Most nodes of a large tree are off screen: numbers decide before any label is made.
      const radius = nodeRadiusOf(this.tree, node);
      const reach = Math.max(radius, (node.type === 'root' ? 14 : 12) / 2 + 2);
      if (node.y + reach < seen.minY || node.y - reach > seen.maxY || node.x - radius > seen.maxX) continue;
      this.drawNode(node, deepest, node.x + radius + LABEL_GAP + LABEL_PAD < seen.minX ? seen : null, pen);
    }
    ctx.restore();
  }

  // With `seen`, a node whose label's box ends left of it is not drawn; `pen`, the frame's
  // font, stroke colour and width as last set.
  drawNode(node, deepest, seen, pen) {
    const { ctx, colors, selectedNode, hoveredNode } = this.tree;
    const radius = nodeRadiusOf(this.tree, node);
    const isRoot = node.type === 'root';
    const fontSize = isRoot ? 14 : 12;
    // A measurement sets the context's font to this node's own, which keeps `pen` true.
    const { label, width } = this.tree.viewportManager.drawnLabelOf(node);
    const x = node.x + radius + LABEL_GAP;
    if (seen) {
      const reach = Math.max(radius, fontSize / 2 + 2);
      if (node.y + reach < seen.minY || node.y - reach > seen.maxY || node.x - radius > seen.maxX) return;
      if (x + width + LABEL_PAD < seen.minX) return;
    }
    ctx.beginPath();
    ctx.arc(node.x, node.y, radius, 0, Math.PI * 2);
    ctx.fillStyle = this.fillOf(node, deepest);
    ctx.fill();
    const [stroke, lineWidth] = node === selectedNode ? [colors.selected, 2]
      : node === hoveredNode ? [colors.hover, 1.5] : [colors.text, 0.5];
    if (pen.stroke !== stroke) ctx.strokeStyle = pen.stroke = stroke;
    if (pen.lineWidth !== lineWidth) ctx.lineWidth = pen.lineWidth = lineWidth;
    ctx.stroke();

    ctx.fillStyle = colors.background;
    ctx.fillRect(x - LABEL_PAD, node.y - fontSize / 2 - 2, width + 2 * LABEL_PAD, fontSize + 4);
    const font = isRoot ? ROOT_FONT : NODE_FONT;
    if (pen.font !== font) ctx.font = pen.font = font;
    ctx.fillStyle = colors.text;
    ctx.fillText(label, x, node.y);
  }
}
