// Which columns may be edited, how column names are shown, and the identity of a row.
export const NON_EDITABLE_COLUMNS = [
  'File_Path', 'Quantity', 'Mass (kg)', 'IsSuppressed', 'Document_Type', 'PartNumber', 'Document type',
  'DocumentType', 'Mass', 'Document Type', 'Doc Type', 'DocType', 'Doc_Type', 'Revision', 'Rev', 'Rev.',
  'Part name', 'Part Name', 'PartName', 'Part_Name', 'Part Number', 'Part_Number', 'HasDrawing',
  'Has Drawing', 'Has_Drawing', 'Drawing', 'Supressed',
];
const nonEditable = new Set(NON_EDITABLE_COLUMNS.map((name) => name.toLowerCase()));

// Keyed by the lower-cased column name; "Supressed" is the name users know, one p.
export const DISPLAY_NAME_MAP = Object.freeze({
  'mass (kg)': 'Mass (kg)',
  hasdrawing: 'Drawing', 'has drawing': 'Drawing', has_drawing: 'Drawing',
  issuppressed: 'Supressed', is_suppressed: 'Supressed', 'is suppressed': 'Supressed', issupressed: 'Supressed',
  is_supressed: 'Supressed', 'is supressed': 'Supressed', supressed: 'Supressed',
});

// Carried for the hierarchy and the search, never drawn as columns.
export const HIDDEN_COLUMNS = ['FilePath', 'ParentAssemblyPath'];

export const isColumnEditable = (name) => !nonEditable.has(String(name).toLowerCase());
export const getDisplayColumnName = (name) => DISPLAY_NAME_MAP[String(name).toLowerCase()] ?? name;

const ID_KEYS = ['FilePath', 'filePath', 'filepath', 'File Path', 'Part Path'];

/** The file path when the row has one (repeated parts share it), else the row's JSON text. */
export function getRowId(row) {
  for (const key of ID_KEYS) {
    const value = row?.[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return JSON.stringify(row);
}
