// What the "Select Properties" modal offers and refuses, and the columns the editor previews.

export const PREDEFINED_PROPERTIES = Object.freeze(['Treatment', 'Mass', 'Supplier', 'SupplierID', 'Cost', 'Material',
  'IsSuppressed', 'HasDrawing', 'Annotation', 'Surface finish', 'Customer', 'Revision', 'General tolerance',
  'General tolerance standard']);

// Every fetch brings these anyway.
export const DEFAULT_FETCH_COLUMNS = Object.freeze(['Number', 'Quantity', 'PartName', 'Document Type']);

export const PREVIEW_COLUMNS = Object.freeze(['FilePath', 'Number', 'PartName', 'Quantity', 'Document Type', 'ParentAssemblyPath']);

const SHOWN = { IsSuppressed: 'Supressed', HasDrawing: 'Drawing' };
export const shownPropertyName = (name) => SHOWN[name] ?? name;

/** The selection state of one property editor view. */
export const newPropertySelection = () => ({
  propertyNames: [...PREDEFINED_PROPERTIES], customNames: [], applied: [], topLevelOnly: true,
});

/** The preview's columns: the fixed ones, then the ticked names not among them. */
export const previewColumns = (names) => [...PREVIEW_COLUMNS, ...names.filter((n) => !PREVIEW_COLUMNS.includes(n))];

/**
 * The hint for adding `text` as a custom property: null when it may be added, '' for nothing
 * to add, else the reason it is refused.
 */
export function customPropertyHint(text, propertyNames) {
  const name = String(text ?? '').trim();
  if (!name) return '';
  const lower = name.toLowerCase();
  if (DEFAULT_FETCH_COLUMNS.some((n) => n.toLowerCase() === lower)) return 'This property is already included by default.';
  if (propertyNames.some((n) => n.toLowerCase() === lower || shownPropertyName(n).toLowerCase() === lower)) {
    return 'This column already exists.';
  }
  return null;
}

/** Left and top that keep a box of `width` x `height` at least `margin` px inside the window. */
export function clampIntoWindow(left, top, width, height, viewWidth, viewHeight, margin = 8) {
  const clamp = (value, size, view) => Math.max(margin, Math.min(value, view - size - margin));
  return { left: clamp(left, width, viewWidth), top: clamp(top, height, viewHeight) };
}
