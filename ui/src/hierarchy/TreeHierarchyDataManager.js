// Builds the component tree from the property rows: from the parent column when the rows have
// one, else from the folders of the file paths, under a root named after the rows' common folder.
const FILE_PATH_COLUMNS = ['FilePath', 'filepath', 'filePath', 'file_path', 'path', 'filename', 'fileName', 'file'];
const PARENT_COLUMNS = ['Parent Assembly Path', 'ParentAssemblyPath', 'parentAssemblyPath', 'parent_assembly_path',
  'Parent Path', 'ParentPath', 'parentPath', 'parent_path', 'Parent File Path', 'ParentFilePath'];
const LIBRARY_WORDS = ['solidworks data', 'browser', 'toolbox', 'program files'];
const ROOT_WORDS = ['pillar', 'drill', 'assembly', 'project', 'parts'];
const SKIPPED_SEGMENTS = ['c:', 'users', 'documents', 'downloads', 'desktop', 'program files'];
const FALLBACK_ROOT = 'Assembly Root';

const segmentsOf = (path) => String(path).split(/[/\\]/).filter(Boolean);
const lastSegment = (path) => String(path).split(/[/\\]/).pop() ?? '';

/** Whether a row's file path names an assembly or a part; drawings and other files do not count. */
export function isComponentPath(value) {
  if (typeof value !== 'string' || value === '') return false;
  const name = lastSegment(value).toUpperCase();
  return name.endsWith('.SLDASM') || name.endsWith('.SLDPRT');
}

export function typeOf(path) {
  return lastSegment(path).toUpperCase().endsWith('.SLDASM') ? 'assembly' : 'part';
}

function componentName(row, path) {
  if (row.PartName !== undefined && row.PartName !== null && row.PartName !== '') return row.PartName;
  const file = lastSegment(path);
  if (!file) return 'Component';
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

function quantityOf(row) {
  const value = row.Quantity;
  if (value === undefined || value === null || value === '' || Number(value) === 0) return 1;
  return value;
}

/** The folder the component paths share: {rootPath, name}. */
export function findCommonRoot(paths) {
  const candidates = paths.filter(isComponentPath);
  const outside = candidates.filter((p) => !LIBRARY_WORDS.some((word) => p.toLowerCase().includes(word)));
  const used = outside.length ? outside : candidates;
  if (!used.length) return { rootPath: '', name: FALLBACK_ROOT };
  const split = used.map(segmentsOf);

  // A project-like folder that every path passes through; the deepest such one wins. Whether a
  // segment is in every path is asked once per distinct segment: the rows of one assembly
  // repeat the same folders, and asking per row would compare every path with every other.
  let found = null;
  const inEvery = new Map();
  const sets = split.map((segments) => new Set(segments));
  const sharedByAll = (segment) => {
    if (!inEvery.has(segment)) inEvery.set(segment, sets.every((other) => other.has(segment)));
    return inEvery.get(segment);
  };
  for (const segments of split) {
    segments.forEach((segment, index) => {
      const lower = segment.toLowerCase();
      if (!ROOT_WORDS.some((word) => lower.includes(word))) return;
      if (!sharedByAll(segment)) return;
      if (!found || index > found.index) found = { segment, index };
    });
  }
  if (found) {
    const first = split[0];
    const at = first.indexOf(found.segment);
    return { rootPath: first.slice(0, at + 1).join('/') + '/', name: found.segment };
  }

  const shortest = Math.min(...split.map((s) => s.length));
  const kept = [];
  for (let position = 0; position < shortest; position++) {
    const segment = split[0][position];
    if (!split.every((s) => s[position] === segment)) break;
    if (SKIPPED_SEGMENTS.includes(segment.toLowerCase())) continue;
    kept.push(segment);
  }
  if (!kept.length) return { rootPath: '', name: FALLBACK_ROOT };
  return { rootPath: kept.join('/') + '/', name: kept.at(-1) };
}

export function relativePathOf(filePath, root) {
  if (!root.rootPath) return filePath;
  const path = filePath.replace(/\\/g, '/');
  const rootPath = root.rootPath.replace(/\\/g, '/');
  const at = path.indexOf(rootPath);
  if (at >= 0) return path.slice(at + rootPath.length);
  const segments = path.split('/');
  const named = segments.indexOf(root.name);
  if (named >= 0) return segments.slice(named + 1).join('/');
  return filePath;
}

const rootNode = (name) => ({ id: 'root', name, type: 'root', level: 0, parent: null, children: [], filepath: '' });

export class TreeHierarchyDataManager {
  constructor(tree) {
    this.tree = tree;
  }

  findFilePathColumn(row) {
    return FILE_PATH_COLUMNS.find((key) => row[key] !== undefined && row[key] !== null && row[key] !== '') ?? null;
  }

  findParentColumn(row) {
    return PARENT_COLUMNS.find((key) => Object.prototype.hasOwnProperty.call(row, key)) ?? null;
  }

  /** The tree's root for the rows, or null when the first row has no file-path column. */
  buildHierarchy(rows) {
    const first = rows[0];
    if (!first || typeof first !== 'object') return null;
    const pathKey = this.findFilePathColumn(first);
    if (!pathKey) return null;
    const parentKey = this.findParentColumn(first);
    const root = findCommonRoot(rows.map((row) => row?.[pathKey]));
    return parentKey ? this.fromParents(rows, pathKey, parentKey, root) : this.fromPaths(rows, pathKey, root);
  }

  fromParents(rows, pathKey, parentKey, root) {
    const top = rootNode(root.name || FALLBACK_ROOT);
    const components = new Map();
    const pairs = [];
    for (const row of rows) {
      const path = row?.[pathKey];
      if (!isComponentPath(path)) continue;
      if (!components.has(path)) {
        components.set(path, {
          id: 'comp_' + path.replace(/[\\/:.]/g, '_'), name: componentName(row, path), type: typeOf(path),
          level: 1, parent: null, children: [], filepath: path, data: row, quantity: quantityOf(row),
        });
      }
      pairs.push([path, row[parentKey]]);
    }
    // A row whose parent chain comes back to itself (its own path, a cycle) would make the
    // layout's walk endless: such a row hangs under the root, once. The chain is walked upwards
    // through every parent a component has been given so far.
    const parentsOf = new Map();
    const isAncestorOrSelf = (candidate, of) => {
      const seen = new Set();
      const stack = [of];
      while (stack.length) {
        const node = stack.pop();
        if (node === candidate) return true;
        if (seen.has(node)) continue;
        seen.add(node);
        stack.push(...(parentsOf.get(node) ?? []));
      }
      return false;
    };
    const cut = new Set();
    for (const [path, parentPath] of pairs) {
      const node = components.get(path);
      const parent = typeof parentPath === 'string' && parentPath !== '' ? components.get(parentPath) : undefined;
      if (parent && !isAncestorOrSelf(node, parent)) {
        parent.children.push(node);
        if (!parentsOf.has(node)) parentsOf.set(node, []);
        parentsOf.get(node).push(parent);
        node.parent = parent;
        node.level = parent.level + 1;
        continue;
      }
      if (parent) {
        if (cut.has(node)) continue;
        cut.add(node);
      }
      top.children.push(node);
      node.parent = top;
      node.level = 1;
    }
    return top;
  }

  fromPaths(rows, pathKey, root) {
    const top = rootNode(root.name || FALLBACK_ROOT);
    const folders = new Map([['', top]]);
    rows.forEach((row, index) => {
      const path = row?.[pathKey];
      if (!isComponentPath(path)) return;
      const segments = segmentsOf(relativePathOf(path, root));
      let folder = top;
      let sofar = '';
      for (const segment of segments.slice(0, -1)) {
        sofar = sofar ? `${sofar}/${segment}` : segment;
        if (!folders.has(sofar)) {
          const node = { id: 'dir_' + sofar.replace(/[/\\]/g, '_'), name: segment, type: 'directory',
            level: folder.level + 1, parent: folder, children: [], filepath: sofar };
          folder.children.push(node);
          folders.set(sofar, node);
        }
        folder = folders.get(sofar);
      }
      folder.children.push({ id: `file_${index}`, name: componentName(row, path), type: typeOf(path),
        level: folder.level + 1, parent: folder, children: [], filepath: path, data: row, quantity: quantityOf(row) });
    });
    return top;
  }
}
