// Builds the component tree from the property rows: from the parent column when the rows have
// one, else from the folders of the file paths, under a root named after the rows' common folder.
const FILE_PATH_COLUMNS = ['FilePath', 'filepath', 'filePath', 'file_path', 'path', 'filename', 'fileName', 'file'];
const PARENT_COLUMNS = ['Parent Assembly Path', 'ParentAssemblyPath', 'parentAssemblyPath', 'parent_assembly_path',
  'Parent Path', 'ParentPath', 'parentPath', 'parent_path', 'Parent File Path', 'ParentFilePath'];
const LIBRARY_WORDS = ['solidworks data', 'browser', 'toolbox', 'program files'];
const ROOT_WORDS = ['pillar', 'drill', 'assembly', 'project', 'parts'];
const SKIPPED_SEGMENTS = ['c:', 'users', 'documents', 'downloads', 'desktop', 'program files'];
const FALLBACK_ROOT = 'Assembly Root';
const ID_SEPARATORS = /[\\/:.]/g;

// The non-empty segments between "/" and "\".
function segmentsOf(path) {
  const text = String(path);
  const segments = [];
  let start = 0;
  for (let i = 0; i <= text.length; i++) {
    if (i < text.length) {
      const code = text.charCodeAt(i);
      if (code !== 47 && code !== 92) continue;
    }
    if (i > start) segments.push(text.slice(start, i));
    start = i + 1;
  }
  return segments;
}
const lastSeparator = (text) => Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
const lastSegment = (path) => {
  const text = String(path);
  return text.slice(lastSeparator(text) + 1);
};

const ASSEMBLY_END = '.SLDASM';
const PART_END = '.SLDPRT';

// What a path's file name ends in, compared in upper case: "assembly", "part" or null. An ending
// in plain ASCII is compared where it stands; any other is upper-cased with its whole name, since
// some letters change length or become ASCII when upper-cased.
function kindOf(text) {
  const start = text.length - ASSEMBLY_END.length;
  if (start >= 0) {
    let assembly = true;
    let part = true;
    let ascii = true;
    for (let i = 0; i < ASSEMBLY_END.length; i++) {
      const code = text.charCodeAt(start + i);
      if (code > 127) {
        ascii = false;
        break;
      }
      const upper = code >= 97 && code <= 122 ? code - 32 : code;
      if (upper !== ASSEMBLY_END.charCodeAt(i)) assembly = false;
      if (upper !== PART_END.charCodeAt(i)) part = false;
    }
    if (ascii) return assembly ? 'assembly' : part ? 'part' : null;
  }
  const name = lastSegment(text).toUpperCase();
  return name.endsWith(ASSEMBLY_END) ? 'assembly' : name.endsWith(PART_END) ? 'part' : null;
}

/** Whether a row's file path names an assembly or a part; drawings and other files do not count. */
export function isComponentPath(value) {
  return typeof value === 'string' && value !== '' && kindOf(value) !== null;
}

export function typeOf(path) {
  return kindOf(String(path)) === 'assembly' ? 'assembly' : 'part';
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

const hasWord = (text, words) => {
  const lower = text.toLowerCase();
  return words.some((word) => lower.includes(word));
};

/** The folder the component paths share: {rootPath, name}. */
export function findCommonRoot(paths) {
  // A path is its folder's segments and its file name. The rows of one assembly share a few
  // folders, so each distinct folder is split and asked about once. A repeated path changes
  // neither what every path holds nor the first path: each distinct one is looked at once, in
  // the order first seen.
  const folders = new Map();
  const folderOf = (text) => {
    let folder = folders.get(text);
    if (!folder) {
      const segments = segmentsOf(text);
      folder = { segments, has: new Set(segments), library: hasWord(text, LIBRARY_WORDS), deepest: -1, shared: -1 };
      folders.set(text, folder);
    }
    return folder;
  };
  const candidates = [];
  const seen = new Set();
  for (const path of paths) {
    if (seen.has(path)) continue;
    seen.add(path);
    if (!isComponentPath(path)) continue;
    const cut = lastSeparator(path);
    const folder = folderOf(cut < 0 ? '' : path.slice(0, cut));
    // A library word holds no separator: it is within the folder or within the file name.
    candidates.push({ folder, file: path.slice(cut + 1), library: folder.library || hasWord(path.slice(cut + 1), LIBRARY_WORDS) });
  }
  const outside = candidates.filter((path) => !path.library);
  const split = outside.length ? outside : candidates;
  if (!split.length) return { rootPath: '', name: FALLBACK_ROOT };
  const first = split[0];
  const firstSegments = [...first.folder.segments, first.file];

  // A project-like folder that every path passes through; the deepest such one wins, the first
  // found among equals. Such a folder is in the first path, so only its segments are candidates.
  const shared = [...new Set(firstSegments)].filter((segment) => hasWord(segment, ROOT_WORDS)
    && split.every(({ folder, file }) => file === segment || folder.has.has(segment)));
  if (shared.length) {
    let found = null;
    for (const { folder, file } of split) {
      let index;
      let segment;
      if (shared.includes(file)) {
        index = folder.segments.length;
        segment = file;
      } else {
        if (folder.deepest < 0) {
          folder.deepest = folder.segments.length - 1;
          while (!shared.includes(folder.segments[folder.deepest])) folder.deepest--;
        }
        index = folder.deepest;
        segment = folder.segments[index];
      }
      if (!found || index > found.index) found = { segment, index };
    }
    const at = firstSegments.indexOf(found.segment);
    return { rootPath: firstSegments.slice(0, at + 1).join('/') + '/', name: found.segment };
  }

  // Else the leading segments all paths share, less the drive and the user's own folders.
  let common = firstSegments.length;
  for (const { folder, file } of split) {
    if (folder.shared < 0) {
      let same = 0;
      while (same < folder.segments.length && same < firstSegments.length && folder.segments[same] === firstSegments[same]) same++;
      folder.shared = same;
    }
    let same = folder.shared;
    if (same === folder.segments.length && same < firstSegments.length && file === firstSegments[same]) same++;
    common = Math.min(common, same);
  }
  const kept = firstSegments.slice(0, common).filter((segment) => !SKIPPED_SEGMENTS.includes(segment.toLowerCase()));
  if (!kept.length) return { rootPath: '', name: FALLBACK_ROOT };
  return { rootPath: kept.join('/') + '/', name: kept.at(-1) };
}

// The relative path of a file path under the common root, the root's own path written with "/"
// once for all rows.
function relativeTo(root) {
  if (!root.rootPath) return (filePath) => filePath;
  const rootPath = root.rootPath.replace(/\\/g, '/');
  return (filePath) => {
    const path = filePath.replace(/\\/g, '/');
    const at = path.indexOf(rootPath);
    if (at >= 0) return path.slice(at + rootPath.length);
    const segments = path.split('/');
    const named = segments.indexOf(root.name);
    if (named >= 0) return segments.slice(named + 1).join('/');
    return filePath;
  };
}

export const relativePathOf = (filePath, root) => relativeTo(root)(filePath);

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
    // Components are numbered in the order first seen; the walks below run on those numbers.
    const numbers = new Map();
    const components = [];
    const placed = [];
    const parentPaths = [];
    for (const row of rows) {
      const path = row?.[pathKey];
      let number = numbers.get(path);
      if (number === undefined) {
        if (!isComponentPath(path)) continue;
        number = components.length;
        numbers.set(path, number);
        components.push({
          id: 'comp_' + path.replace(ID_SEPARATORS, '_'), name: componentName(row, path), type: typeOf(path),
          level: 1, parent: null, children: [], filepath: path, data: row, quantity: quantityOf(row),
        });
      }
      placed.push(number);
      parentPaths.push(row[parentKey]);
    }
    // A row whose parent chain comes back to itself (its own path, a cycle) would make the
    // layout's walk endless: such a row hangs under the root, once. The chain is walked upwards
    // through every parent a component has been given so far; a component that is nobody's
    // parent yet cannot be above another, so most rows need no walk.
    const parentsOf = new Array(components.length).fill(null);
    const visited = new Uint32Array(components.length);
    let walk = 0;
    const stack = [];
    const isAncestorOrSelf = (candidate, of) => {
      if (candidate === of) return true;
      if (!components[candidate].children.length) return false;
      walk++;
      stack.length = 0;
      stack.push(of);
      while (stack.length) {
        const number = stack.pop();
        if (number === candidate) return true;
        if (visited[number] === walk) continue;
        visited[number] = walk;
        const parents = parentsOf[number];
        if (parents) for (const parent of parents) stack.push(parent);
      }
      return false;
    };
    const cut = new Uint8Array(components.length);
    for (let i = 0; i < placed.length; i++) {
      const number = placed[i];
      const node = components[number];
      const parentPath = parentPaths[i];
      const parentNumber = typeof parentPath === 'string' && parentPath !== '' ? numbers.get(parentPath) : undefined;
      if (parentNumber !== undefined && !isAncestorOrSelf(number, parentNumber)) {
        const parent = components[parentNumber];
        parent.children.push(node);
        if (parentsOf[number]) parentsOf[number].push(parentNumber);
        else parentsOf[number] = [parentNumber];
        node.parent = parent;
        node.level = parent.level + 1;
        continue;
      }
      if (parentNumber !== undefined) {
        if (cut[number]) continue;
        cut[number] = 1;
      }
      top.children.push(node);
      node.parent = top;
      node.level = 1;
    }
    return top;
  }

  fromPaths(rows, pathKey, root) {
    const top = rootNode(root.name || FALLBACK_ROOT);
    const relative = relativeTo(root);
    const folders = new Map([['', top]]);
    // Rows of one folder share its text: its folder nodes are looked up once.
    const byText = new Map();
    const folderOf = (segments) => {
      let folder = top;
      let sofar = '';
      for (const segment of segments) {
        sofar = sofar ? `${sofar}/${segment}` : segment;
        let node = folders.get(sofar);
        if (!node) {
          node = { id: 'dir_' + sofar.replace(/[/\\]/g, '_'), name: segment, type: 'directory',
            level: folder.level + 1, parent: folder, children: [], filepath: sofar };
          folder.children.push(node);
          folders.set(sofar, node);
        }
        folder = node;
      }
      return folder;
    };
    rows.forEach((row, index) => {
      const path = row?.[pathKey];
      if (!isComponentPath(path)) return;
      // Every segment of the relative path but the file name is a folder.
      const rel = relative(path);
      const cut = lastSeparator(rel);
      const text = cut < 0 ? '' : rel.slice(0, cut);
      let folder = byText.get(text);
      if (!folder) {
        folder = folderOf(segmentsOf(text));
        byText.set(text, folder);
      }
      folder.children.push({ id: `file_${index}`, name: componentName(row, path), type: typeOf(path),
        level: folder.level + 1, parent: folder, children: [], filepath: path, data: row, quantity: quantityOf(row) });
    });
    return top;
  }
}
