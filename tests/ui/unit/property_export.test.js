// Export names and paths, drawing paths, the short reasons and summaries, the progress texts,
// the sending's verdict on tool answers, and the hints of "Select Properties".
import { describe, expect, it } from 'vitest';
import {
  ExportNameClaims, buildExportName, ensurePdfExtension, ensureStpExtension, exportSummary, findPathColumn,
  getDirectoryOfPath, getDrawingErrorMessage, getDrawingFilePath, getFileBaseName, joinPath, progressPercent,
  progressText, sanitizeFileName,
} from '../../../ui/src/property-editor/exportNames.js';
import { PropertyEditorExportManager } from '../../../ui/src/property-editor/PropertyEditorExportManager.js';
import { PropertyEditorDataManager } from '../../../ui/src/property-editor/PropertyEditorDataManager.js';
import { PropertyEditorRowManager } from '../../../ui/src/property-editor/PropertyEditorRowManager.js';
import { getRowId } from '../../../ui/src/property-editor/columns.js';
import {
  PREDEFINED_PROPERTIES, clampIntoWindow, customPropertyHint, previewColumns,
} from '../../../ui/src/property-editor/propertySelection.js';
import { captureConsole } from './capture_console.js';

const logs = captureConsole();

describe('file names', () => {
  it.each([
    ['a/b: c', 'a_b_ c'],
    ['x\\y*z?<>|"q', 'x_y_z_____q'],
    ['  spaced \t\n out  ', 'spaced out'],
    ['bell\u0007 and\u001f nul\u0000', 'bell and nul'],
    ['trailing... . ', 'trailing'],
    ['', 'export'],
    ['...', 'export'],
    [null, 'export'],
    [42, '42'],
    ['CON', 'CON_'],
    ['con', 'con_'],
    ['Lpt9', 'Lpt9_'],
    ['NUL.tar', 'NUL_.tar'],
    ['COM0', 'COM0'],
    ['CONSOLE', 'CONSOLE'],
    ['x'.repeat(250), 'x'.repeat(200)],
    [`${'y'.repeat(199)}.z`, `${'y'.repeat(199)}`],
    [`${'😀'.repeat(201)}`, '😀'.repeat(200)],
  ])('sanitizeFileName(%j) is %j', (input, output) => {
    expect(sanitizeFileName(input)).toBe(output);
  });

  it.each([
    ['the part name, trimmed and cleaned', { 'Part Name': '  Bracket: left ', PartName: 'other' }, '/p/x.SLDPRT', 'Bracket_ left'],
    ['PartName after a blank Part Name', { 'Part Name': '  ', PartName: 'Shaft' }, '/p/x.SLDPRT', 'Shaft'],
    ['Title when no other name', { Title: 'Cover' }, 'C:\\p\\x.SLDPRT', 'Cover'],
    ['the path without its last extension', {}, 'C:\\A\\B\\bracket.mk2.SLDPRT', 'bracket.mk2'],
    ['a number is not a name', { PartName: 7 }, '/p/gear.SLDASM', 'gear'],
    ['"export" when nothing is left', {}, '', 'export'],
  ])('base name: %s', (_, row, path, name) => {
    expect(getFileBaseName(row, path)).toBe(name);
  });

  it.each([
    ['part name, suffix column and ending', { PartName: 'a/b: c', Revision: 'B' }, { suffixColumn: 'Revision', customSuffixText: 'final' }, 'a_b_ c_B_final'],
    ['an empty suffix value is left out', { PartName: 'p', Revision: '' }, { suffixColumn: 'Revision' }, 'p'],
    ['a suffix value of 0 is left out', { PartName: 'p', Count: 0 }, { suffixColumn: 'Count' }, 'p'],
    ['a suffix value of false is left out', { PartName: 'p', Flag: false }, { suffixColumn: 'Flag' }, 'p'],
    ['a suffix value of true is kept', { PartName: 'p', Flag: true }, { suffixColumn: 'Flag' }, 'p_true'],
    ['a suffix value is cleaned', { PartName: 'p', Rev: 'A/1' }, { suffixColumn: 'Rev' }, 'p_A_1'],
    ['the whole name is capped', { PartName: 'n'.repeat(190) }, { customSuffixText: 'e'.repeat(30) }, `${'n'.repeat(190)}_${'e'.repeat(9)}`],
  ])('name: %s', (_, row, naming, name) => {
    expect(buildExportName(row, '/p/x.SLDPRT', { separator: '_', ...naming })).toBe(name);
  });

  it.each([
    ['D:\\out', 'n.stp', 'D:\\out\\n.stp'],
    ['D:\\out\\', 'n.stp', 'D:\\out\\n.stp'],
    ['D:/out', 'n.stp', 'D:/out/n.stp'],
    ['/tmp/out/', 'n.pdf', '/tmp/out/n.pdf'],
  ])('joinPath(%j, %j) is %j', (folder, file, path) => {
    expect(joinPath(folder, file)).toBe(path);
  });

  it.each([
    [ensureStpExtension, 'D:\\o\\a.stp', 'D:\\o\\a.stp'],
    [ensureStpExtension, 'D:\\o\\a.STEP', 'D:\\o\\a.STEP'],
    [ensureStpExtension, 'D:\\o\\a.sldprt', 'D:\\o\\a.stp'],
    [ensureStpExtension, 'D:\\o.d\\a', 'D:\\o.d\\a.stp'],
    [ensurePdfExtension, '/o/a.PDF', '/o/a.PDF'],
    [ensurePdfExtension, '/o/a.txt', '/o/a.pdf'],
    [ensurePdfExtension, '/o/a', '/o/a.pdf'],
  ])('%o of %j is %j', (rule, path, result) => {
    expect(rule(path)).toBe(result);
  });

  it('folders and path columns', () => {
    expect(getDirectoryOfPath('C:\\p\\q/r.SLDPRT')).toBe('C:\\p\\q');
    expect(getDirectoryOfPath('r.SLDPRT')).toBe('');
    expect(findPathColumn(['PartName', 'path', 'FilePath'])).toBe('FilePath');
    expect(findPathColumn(['File Path'])).toBe('File Path');
    expect(findPathColumn(['PartName'])).toBeNull();
  });

  it('names colliding in one run, without regard to case, get _2, _3 for every extension', () => {
    const claims = new ExportNameClaims();
    expect(claims.claim('D:\\out', 'Bolt', ['.stp', '.pdf'])).toBe('Bolt');
    expect(claims.claim('D:\\out', 'bolt', ['.stp', '.pdf'])).toBe('bolt_2');
    expect(claims.claim('D:\\out', 'BOLT', ['.stp'])).toBe('BOLT_3');
    expect(claims.claim('D:\\out', 'Bolt_2', ['.pdf'])).toBe('Bolt_2_2');
    expect(claims.claim('D:\\other', 'Bolt', ['.stp'])).toBe('Bolt');
    expect(claims.claim('D:\\out', 'Nut', ['.stp'])).toBe('Nut');
    expect(claims.claim('D:\\out', 'Nut', ['.pdf'])).toBe('Nut', 'only the same file collides');
  });
});

describe('drawings', () => {
  it.each([
    ['the model beside it', {}, 'C:\\p\\gear.SLDASM', 'C:\\p\\gear.SLDDRW'],
    ['the model of a part', {}, 'C:\\work\\bracket.SLDPRT', 'C:\\work\\bracket.SLDDRW'],
    ['a bare drawing name in the model folder', { Drawing: 'gear.slddrw' }, 'C:\\p\\gear.SLDASM', 'C:\\p\\gear.SLDDRW'],
    ['a bare name with forward slashes', { DrawingPath: ' cover.SLDDRW ' }, '/cad/a/cover.SLDPRT', '/cad/a/cover.SLDDRW'],
    ['a model path in the drawing column', { DrawingFile: 'D:\\d\\x.sldprt' }, 'C:\\p\\gear.SLDASM', 'D:\\d\\x.SLDDRW'],
    ['a blank drawing column falls back to the model', { DrawingPath: '  ', Drawing: '' }, '/m/shaft.sldprt', '/m/shaft.SLDDRW'],
    ['a dotted model name keeps its dots', {}, 'C:\\A\\bracket.mk2.SLDPRT', 'C:\\A\\bracket.mk2.SLDDRW'],
    ['another extension is replaced', { Drawing: 'plan.pdf' }, '/m/x.SLDPRT', '/m/plan.SLDDRW'],
    ['a model without an extension', {}, '/m/raw', '/m/raw.SLDDRW'],
  ])('%s', (_, row, model, drawing) => {
    expect(getDrawingFilePath(row, model)).toBe(drawing);
  });

  it.each([
    ['Drawing not found: /cad/x.SLDDRW', 'drawing file missing'],
    [new Error('DRAWING file NOT FOUND'), 'drawing file missing'],
    ['No drawing for this part', 'no drawing available'],
    ['the drawing does not exist', 'drawing does not exist'],
    ['PDF writer crashed', 'PDF export failed'],
    ['x'.repeat(51), 'export failed'],
    ['x'.repeat(50), 'x'.repeat(50)],
    ['Not connected to MCP server', 'Not connected to MCP server'],
    ['', 'Unknown error'],
    [undefined, 'Unknown error'],
  ])('the short reason of %j is %j', (error, reason) => {
    expect(getDrawingErrorMessage(error)).toBe(reason);
  });
});

describe('summary and progress', () => {
  it.each([
    ['nothing attempted', {}, null],
    ['one STEP file', { stepSuccess: 1 }, { kind: 'success', text: 'Successfully exported 1 STEP file.' }],
    ['STEP files and drawing PDFs', { stepSuccess: 2, pdfSuccess: 3 },
      { kind: 'success', text: 'Successfully exported 2 STEP files. Successfully exported 3 drawing PDFs.' }],
    ['one success, one failure', { stepSuccess: 1, stepFailures: [{ file: 'Bolt', error: 'Export operation returned failure status' }] },
      { kind: 'warning', text: 'Successfully exported 1 STEP file. Failed to export 1 STEP file (Bolt: Export operation returned failure status).' }],
    ['failures only', { pdfFailures: [{ file: 'A', error: 'drawing file missing' }, { file: 'B', error: 'export failed' }] },
      { kind: 'error', text: 'Failed to export 2 drawing PDFs (A: drawing file missing, B: export failed).' }],
    ['all four parts', { stepSuccess: 1, pdfSuccess: 1, stepFailures: [{ file: 'c', error: 'e1' }], pdfFailures: [{ file: 'd', error: 'e2' }] },
      { kind: 'warning', text: 'Successfully exported 1 STEP file. Successfully exported 1 drawing PDF. Failed to export 1 STEP file (c: e1). Failed to export 1 drawing PDF (d: e2).' }],
  ])('%s', (_, counts, summary) => {
    expect(exportSummary(counts)).toEqual(summary);
  });

  it.each([[0, 0, 0], [1, 3, 33], [2, 3, 67], [3, 3, 100], [5, 3, 100], [-1, 3, 0], [1, 'x', 0], [NaN, 4, 0]])(
    'progress %j of %j is %j percent', (current, total, percent) => {
      expect(progressPercent(current, total)).toBe(percent);
    },
  );

  it.each([
    ['Exporting STEP: a.stp', 500, '', 'Exporting STEP: a.stp'],
    ['line\nbreak\ttab\u0007', 500, '', 'linebreaktab'],
    ['m'.repeat(600), 500, '', 'm'.repeat(500)],
    ['', 200, 'Exporting...', 'Exporting...'],
    [42, 200, 'Exporting...', 'Exporting...'],
    ['\u0001\u0002', 200, 'Exporting...', 'Exporting...'],
  ])('progress text of %j (max %d)', (input, max, fallback, output) => {
    expect(progressText(input, max, fallback)).toBe(output);
  });
});

// The sending through a stand-in MCP manager: which form, and what counts as sent.
function sender({ listed = true, answer = { success: true }, writeTempFile = async () => '/tmp/properties_1.json' } = {}) {
  const calls = [];
  const shown = [];
  const mcp = {
    hasToolAvailable: (name) => listed && name === 'UIOnly_ImportFromJson',
    callTool: async (name, args) => {
      calls.push({ name, args });
      if (answer instanceof Error) throw answer;
      return answer;
    },
    writeTempFile,
  };
  const data = new PropertyEditorDataManager();
  data.loadData({ columns: ['FilePath', 'Number'], data: [{ FilePath: '/a.SLDPRT', Number: 'N1' }, { FilePath: '/b.SLDPRT', Number: 'N2' }] });
  const rows = new PropertyEditorRowManager({ getRowId, getDataRows: () => data.data });
  const manager = new PropertyEditorExportManager(data, rows, mcp);
  manager.setCallbacks({ onShowError: (t) => shown.push(['error', t]), onShowSuccess: (t) => shown.push(['success', t]) });
  return { manager, calls, shown };
}

describe('sending', () => {
  it.each([
    ['inline, answered success', {}, true, ['success', 'Successfully sent 2 properties to SolidWorks!']],
    ['inline, answered true', { answer: true }, true, ['success', 'Successfully sent 2 properties to SolidWorks!']],
    ['by file', { listed: false }, true, ['success', 'Successfully sent 2 properties to SolidWorks via temp file!']],
    ['answered success false', { answer: { success: false, message: 'No assembly open' } }, false,
      ['error', 'Failed to send properties to SolidWorks: No assembly open']],
    ['answered isError', { answer: { isError: true, content: [{ type: 'text', text: 'Tool crashed' }] } }, false,
      ['error', 'Failed to send properties to SolidWorks: Tool crashed']],
    ['answered success false without a message', { listed: false, answer: { success: false } }, false,
      ['error', 'Failed to send properties to SolidWorks: Unknown failure']],
    ['the call fails', { answer: new Error('Not connected to MCP server') }, false,
      ['error', 'Failed to send properties to SolidWorks: Not connected to MCP server']],
    ['the temporary file cannot be written', { listed: false, writeTempFile: async () => { throw new Error('Failed to write temp file: disk full'); } },
      false, ['error', 'Failed to send properties to SolidWorks: Failed to write temp file: disk full']],
    ['neither a listed tool nor a temporary file', { listed: false, writeTempFile: null }, false,
      ['error', 'Unable to send properties to SolidWorks. MCP tool not available.']],
  ])('%s', async (_, options, result, message) => {
    const { manager, calls, shown } = sender(options);
    expect(await manager.exportJsonToMcp()).toBe(result);
    expect(shown).toEqual([message]);
    expect(document.querySelector('.export-progress-overlay')).toBeNull();
    if (calls.length && options.listed !== false) {
      expect(Object.keys(calls[0].args)).toEqual(['json', 'columns', 'rows', 'source', 'templateType']);
      expect(JSON.parse(calls[0].args.json)).toEqual({ columns: ['FilePath', 'Number'], data: calls[0].args.rows });
      expect(calls[0].args.json).toContain('\n  "columns"');
    } else if (calls.length) {
      expect(calls[0].args).toEqual({ file_path: '/tmp/properties_1.json', templateType: 'Constructor' });
    }
  });

  it('without an MCP manager nothing is sent', async () => {
    const shown = [];
    const manager = new PropertyEditorExportManager(new PropertyEditorDataManager(), null, null);
    manager.setCallbacks({ onShowError: (t) => shown.push(t) });
    expect(await manager.exportJsonToMcp()).toBe(false);
    expect(shown).toEqual(['SolidWorks connection not available. Please ensure SolidWorks MCP is running.']);
    expect(logs.some((l) => l.includes('Error sending properties'))).toBe(false);
  });
});

describe('Select Properties', () => {
  it.each([
    ['', ''],
    ['   ', ''],
    ['quantity', 'This property is already included by default.'],
    [' Document type ', 'This property is already included by default.'],
    ['PARTNAME', 'This property is already included by default.'],
    ['drawing', 'This column already exists.'],
    ['supressed', 'This column already exists.'],
    ['material', 'This column already exists.'],
    ['Coating', null],
    ['FilePath', null],
  ])('adding %j gives the hint %j', (text, hint) => {
    expect(customPropertyHint(text, [...PREDEFINED_PROPERTIES])).toBe(hint);
  });

  it('previews the fixed columns, then the ticked ones not among them', () => {
    expect(previewColumns(['Cost', 'Number', 'Material'])).toEqual(
      ['FilePath', 'Number', 'PartName', 'Quantity', 'Document Type', 'ParentAssemblyPath', 'Cost', 'Material']);
  });

  it.each([
    [100, 100, { left: 100, top: 100 }],
    [-50, -20, { left: 8, top: 8 }],
    [900, 700, { left: 532, top: 492 }],
    [600, 300, { left: 532, top: 300 }],
  ])('a 460 x 300 modal dragged to %d, %d in a 1000 x 800 window sits at %j', (left, top, at) => {
    expect(clampIntoWindow(left, top, 460, 300, 1000, 800)).toEqual(at);
  });
});
