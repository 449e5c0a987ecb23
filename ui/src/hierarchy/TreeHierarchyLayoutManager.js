// Lays the component tree out from left to right: one drawn node per appearance of a tree node
// (a component listed under two parents is drawn twice, each copy with its own subtree), every
// subtree centred vertically on its parent.
export class TreeHierarchyLayoutManager {
  constructor(tree) {
    this.tree = tree;
  }

  /** {nodes, links} for the tree under `top`; nothing for an absent tree. */
  calculateLayout(top) {
    if (!top) return { nodes: [], links: [] };
    const nodes = this.flatten(top);
    this.measure(nodes);
    this.place(nodes);
    const links = [];
    for (const node of nodes) for (const child of node.children) links.push({ source: node, target: child });
    return { nodes, links };
  }

  // Depth first, each node before its children. A node already on the way down from the top
  // is not entered again, so even a tree that loops gives a finite drawing. The way down is one
  // set, left again through a marker under each node's children.
  flatten(top) {
    const nodes = [];
    const onPath = new Set();
    const stack = [{ node: top, parent: null, depth: 0 }];
    while (stack.length) {
      const entry = stack.pop();
      if (entry.leave) {
        onPath.delete(entry.leave);
        continue;
      }
      const { node, parent, depth } = entry;
      const drawn = {
        id: node.id, parentId: parent ? parent.id : undefined, name: node.name, type: node.type,
        filepath: node.filepath, data: node.data, quantity: node.quantity ?? 1, depth, children: [],
        x: 0, y: 0, subtreeHeight: 0,
      };
      nodes.push(drawn);
      parent?.children.push(drawn);
      onPath.add(node);
      stack.push({ leave: node });
      const children = node.children ?? [];
      for (let i = children.length - 1; i >= 0; i--) {
        if (!onPath.has(children[i])) stack.push({ node: children[i], parent: drawn, depth: depth + 1 });
      }
    }
    return nodes;
  }

  // Children come after their parent in the list, so walking it backwards sums every subtree.
  measure(nodes) {
    const spacing = this.tree.nodeSpacing;
    for (let i = nodes.length - 1; i >= 0; i--) {
      const node = nodes[i];
      let sum = 0;
      for (const child of node.children) sum += child.subtreeHeight;
      node.subtreeHeight = node.children.length ? Math.max(sum, spacing) : spacing;
    }
  }

  place(nodes) {
    const top = nodes.find((node) => node.parentId === undefined);
    if (!top) return;
    top.x = this.tree.rootX;
    top.y = this.tree.rootY;
    for (const node of nodes) {
      if (!node.children.length) continue;
      let total = 0;
      for (const child of node.children) total += child.subtreeHeight;
      let running = node.y - total / 2;
      for (const child of node.children) {
        child.x = node.x + this.tree.levelSpacing;
        child.y = running + child.subtreeHeight / 2;
        running += child.subtreeHeight;
      }
    }
  }
}
