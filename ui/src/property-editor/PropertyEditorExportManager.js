// The editor's hand-over to the CAD tool server: STEP files and drawing PDFs of the selected
// rows (`cad_ExportToFormat`, one call per file) and the whole edited table sent back
// (`UIOnly_ImportFromJson`), each under a progress overlay with Cancel.
import './export.css';
import { Logger } from '../lib/shared/Logger.js';
import { el } from '../lib/shared/el.js';
import {
  ExportNameClaims, buildExportName, ensurePdfExtension, ensureSlddrwExtension, ensureStpExtension, exportSummary,
  findPathColumn, getDirectoryOfPath, getDrawingErrorMessage, getDrawingFilePath, getFileBaseName, joinPath,
  progressPercent, progressText, sanitizeFileName,
} from './exportNames.js';

const EXPORT_TOOL = 'cad_ExportToFormat';
const IMPORT_TOOL = 'UIOnly_ImportFromJson';
const SEND_STEPS = 10;
const SEND_TICK_MS = 300;
const SEND_CLOSE_MS = 500;
const FOLDER_FOCUS_MS = 100;
const errorText = (error) => (error && typeof error === 'object' && 'message' in error ? String(error.message) : String(error ?? ''));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const succeeded = (answer) => answer === true || (answer !== null && typeof answer === 'object' && answer.success === true);

export class PropertyEditorExportManager {
  constructor(dataManager, rowManager, mcpManager, { getShownColumns = () => dataManager.columns, onShowError,
    onShowSuccess, onShowWarning } = {}) {
    this.logger = new Logger('PropertyEditorExportManager');
    this.dataManager = dataManager;
    this.rowManager = rowManager;
    this.mcpManager = mcpManager;
    this.getShownColumns = getShownColumns;
    this.defaultSeparator = '_';
    this.exportCancelled = false;
    this.progressState = { total: 0, current: 0 };
    this.overlay = null;
    this.exportRuns = 0;
    this.setCallbacks({ onShowError, onShowSuccess, onShowWarning });
  }

  setCallbacks({ onShowError, onShowSuccess, onShowWarning } = {}) { this.callbacks = { onShowError, onShowSuccess, onShowWarning }; }
  setMcpManager(manager) { this.mcpManager = manager; }

  showError(text) { this.callbacks.onShowError?.(text); }
  showSuccess(text) { this.callbacks.onShowSuccess?.(text); }
  showWarning(text) { (this.callbacks.onShowWarning ?? this.callbacks.onShowSuccess)?.(text); }

  // ---- names and paths ----
  sanitizeFileName(value) { return sanitizeFileName(value); }
  getFileBaseName(row, path) { return getFileBaseName(row, path); }
  getDrawingFilePath(row, modelPath) { return getDrawingFilePath(row, modelPath); }
  ensureSlddrwExtension(path) { return ensureSlddrwExtension(path); }
  ensureStpExtension(path) { return ensureStpExtension(path); }
  ensurePdfExtension(path) { return ensurePdfExtension(path); }
  getDirectoryOfPath(path) { return getDirectoryOfPath(path); }
  getDrawingErrorMessage(error) { return getDrawingErrorMessage(error); }

  /** The rows whose id is selected, in data order. */
  getSelectedRowData() { return this.rowManager?.getSelectedRowData() ?? []; }

  // ---- export ----
  async handleExportSTEP() {
    try {
      const rows = this.getSelectedRowData();
      if (!rows.length) {
        this.showError('Select at least one row to export to STEP');
        return;
      }
      const pathColumn = findPathColumn(this.dataManager.columns);
      if (!pathColumn) {
        this.showError('No file path column found in the current data');
        return;
      }
      // Each path once, exported with the first selected row that holds it.
      const byPath = new Map();
      for (const row of rows) {
        const value = row[pathColumn];
        if (typeof value === 'string' && value.trim() !== '' && !byPath.has(value)) byPath.set(value, row);
      }
      if (!byPath.size) {
        this.showError('Selected rows contain no valid file paths');
        return;
      }
      this.logger.info(`Exporting ${byPath.size} item(s) to STEP...`);
      const options = await this.selectFilenameSuffix(getDirectoryOfPath([...byPath.keys()][0]));
      if (!options) {
        this.showError('Export cancelled');
        return;
      }
      const kinds = [options.exportStep && 'STEP files', options.exportDrawing && 'drawing PDFs'].filter(Boolean).join(', ');
      this.logger.info(`Exporting ${byPath.size} item(s) as ${kinds}...`);
      await this.exportFilesMultiple([...byPath.keys()], [...byPath.values()], options.targetPath, {
        suffixColumn: options.suffixColumn, separator: options.separator, customSuffixText: options.customSuffixText,
      }, pathColumn, options);
    } catch (error) {
      this.closeProgressOverlay();
      this.logger.error('Failed to export STEP:', null, error);
      this.showError(`Failed to export STEP: ${errorText(error)}`);
    }
  }

  async exportFilesMultiple(paths, rows, folder, naming, _pathColumn, options) {
    if (!this.mcpManager) throw new Error('MCP manager not available');
    this.exportRuns += 1;
    this.resetExportCancellation();
    const total = (options.exportStep ? paths.length : 0) + (options.exportDrawing ? paths.length : 0);
    this.createProgressOverlay('Exporting...');
    this.updateProgressOverlay(0, total, 'Preparing export...');
    const claims = new ExportNameClaims();
    const extensions = [options.exportStep && '.stp', options.exportDrawing && '.pdf'].filter(Boolean);
    const result = { stepSuccess: 0, pdfSuccess: 0, stepFailures: [], pdfFailures: [] };
    let step = 0;
    const advance = (kind) => {
      step += 1;
      this.updateProgressOverlay(step, total, `${kind} export ${this.exportCancelled ? 'cancelled' : 'updated'}`);
    };
    try {
      for (let i = 0; i < paths.length && !this.exportCancelled; i += 1) {
        const path = paths[i];
        const row = rows[i];
        const name = claims.claim(folder, buildExportName(row, path, naming), extensions);
        const base = getFileBaseName(row, path);
        if (options.exportStep && !this.exportCancelled) {
          this.updateProgressOverlay(step, total, `Exporting STEP: ${name}.stp`);
          const output = ensureStpExtension(joinPath(folder, `${name}.stp`));
          const answer = await this.callMCPExportTool(path, output);
          if (answer.success) {
            result.stepSuccess += 1;
            this.logger.info(`Exported STEP: ${path} -> ${output}`);
          } else {
            result.stepFailures.push({ file: base, error: answer.error });
          }
          advance('STEP');
        }
        if (options.exportDrawing && !this.exportCancelled) {
          this.updateProgressOverlay(step, total, `Exporting PDF: ${name}.pdf`);
          try {
            await this.exportDrawingToPDF(path, folder, name, row);
            result.pdfSuccess += 1;
            this.logger.info(`Exported drawing PDF: ${path} -> ${name}.pdf`);
          } catch (error) {
            result.pdfFailures.push({ file: base, error: getDrawingErrorMessage(error) });
          }
          advance('PDF');
        }
      }
    } finally {
      this.closeProgressOverlay();
    }
    if (this.exportCancelled) this.showWarning('Export cancelled. Some files may not have been processed.');
    const summary = exportSummary(result);
    if (summary?.kind === 'success') this.showSuccess(summary.text);
    else if (summary?.kind === 'error') this.showError(summary.text);
    else if (summary) this.showWarning(summary.text);
    return { ...result, summary };
  }

  async callMCPExportTool(sourcePath, outputPath) {
    try {
      const answer = await this.mcpManager.callTool(EXPORT_TOOL, { filePath: sourcePath, outputPath, format: 'STP' });
      if (succeeded(answer)) return { success: true, message: answer?.message ?? null, error: null };
      return { success: false, message: answer?.message ?? null, error: 'Export operation returned failure status' };
    } catch (error) {
      return { success: false, message: null, error: errorText(error) || 'Unknown error' };
    }
  }

  async exportDrawingToPDF(modelPath, folder, name, row) {
    const drawing = getDrawingFilePath(row, modelPath);
    const output = ensurePdfExtension(joinPath(folder, `${name}.pdf`));
    this.logger.info(`Exporting drawing PDF using path: ${drawing} -> ${output}`);
    let answer;
    try {
      answer = await this.mcpManager.callTool(EXPORT_TOOL, { filePath: drawing, outputPath: output, format: 'PDF' });
    } catch (error) {
      this.logger.error('Drawing PDF export failed:', null, error);
      throw error instanceof Error ? error : new Error(errorText(error));
    }
    if (succeeded(answer)) return { success: true, outputPath: output };
    const reason = typeof answer === 'string' ? answer : (answer?.message || 'Unknown failure');
    throw new Error(String(reason));
  }

  // ---- the export dialog ----
  /** The export dialog; answers the `ExportOptions`, or null for Cancel. */
  selectFilenameSuffix(startFolder = '') {
    return new Promise((resolve) => {
      const folderInput = el('input', { type: 'text', className: 'export-folder-input', placeholder: 'Enter folder path or click Browse...' });
      const browse = el('button', { type: 'button', className: 'btn btn-secondary export-browse-btn' }, 'Browse...');
      const step = el('input', { type: 'checkbox', className: 'export-step-checkbox' });
      step.checked = true;
      const pdf = el('input', { type: 'checkbox', className: 'export-pdf-checkbox' });
      const suffix = el('select', { className: 'export-suffix-select' }, el('option', { value: '' }, 'None'));
      for (const name of new Set(this.getShownColumns())) {
        const option = el('option', {}, name);
        option.value = name;
        suffix.append(option);
      }
      const ending = el('input', { type: 'text', className: 'export-ending-input', placeholder: 'Type a custom ending to append' });
      const cancel = el('button', { type: 'button', className: 'btn btn-secondary export-cancel-btn' }, 'Cancel');
      const ok = el('button', { type: 'button', className: 'btn btn-primary export-confirm-btn' }, 'Export');
      const kind = (box, title, hint) => el('label', { className: 'export-type-option' }, box,
        el('span', { className: 'export-type-title' }, title), el('span', { className: 'export-type-hint' }, hint));
      const panel = el('div', { className: 'modal-content export-dialog' },
        el('h2', {}, 'Export'),
        el('div', { className: 'export-section' }, el('label', {}, 'Target Folder:'),
          el('div', { className: 'export-folder-row' }, folderInput, browse)),
        el('div', { className: 'export-section' }, el('label', {}, 'Export Types:'),
          kind(step, 'STEP', 'Export 3D geometry as STEP files'),
          kind(pdf, 'PDF Drawing', 'Export technical drawings as PDF files')),
        el('div', { className: 'export-section' }, el('label', {}, 'File Name Ending:'),
          el('label', { className: 'export-field' }, 'Name suffix column:', suffix),
          el('label', { className: 'export-field' }, 'File name ending:', ending)),
        el('div', { className: 'export-dialog-buttons' }, cancel, ok));
      const overlay = el('div', { className: 'export-dialog-overlay', 'data-modal-dialog': 'export' }, panel);
      const focusTimer = setTimeout(() => folderInput.focus(), FOLDER_FOCUS_MS);
      const finish = (value) => {
        clearTimeout(focusTimer);
        document.removeEventListener('keydown', onKey, true);
        overlay.remove();
        resolve(value);
      };
      const confirm = () => {
        const targetPath = folderInput.value.trim();
        if (!targetPath) {
          folderInput.style.borderColor = '#ef4444';
          folderInput.focus();
          return;
        }
        if (!step.checked && !pdf.checked) {
          window.alert('Please select at least one export type (STEP or PDF Drawing).');
          return;
        }
        finish({
          targetPath, suffixColumn: suffix.value || null, customSuffixText: ending.value.trim() || null,
          separator: this.defaultSeparator, exportStep: step.checked, exportDrawing: pdf.checked,
        });
      };
      // The dialog takes its keys before anything else on the page.
      const onKey = (event) => {
        if (event.key !== 'Enter' && event.key !== 'Escape') return;
        event.preventDefault();
        event.stopImmediatePropagation();
        if (event.key === 'Enter') confirm();
        else finish(null);
      };
      folderInput.addEventListener('input', () => { folderInput.style.borderColor = ''; });
      browse.addEventListener('click', async () => {
        try {
          const folder = await this.mcpManager?.openFolderDialog(startFolder || null);
          if (folder) {
            folderInput.value = String(folder);
            folderInput.style.borderColor = '';
          }
        } catch (error) {
          this.logger.error('Failed to browse for folder:', null, error);
        }
      });
      cancel.addEventListener('click', () => finish(null));
      ok.addEventListener('click', confirm);
      document.addEventListener('keydown', onKey, true);
      document.body.append(overlay);
    });
  }

  /** The folder picker, starting in `startFolder`; the chosen folder or null. */
  async selectOutputFolder(startFolder = null) {
    try {
      return (await this.mcpManager?.openFolderDialog(startFolder || null)) || null;
    } catch (error) {
      this.logger.error('Failed to browse for folder:', null, error);
      return null;
    }
  }

  // ---- the progress overlay ----
  createProgressOverlay(title) {
    this.closeProgressOverlay();
    const heading = el('h3', { className: 'export-progress-title' }, progressText(title, 200, 'Exporting...'));
    const fill = el('div', { className: 'export-progress-fill' });
    const bar = el('div', { className: 'export-progress-bar' }, fill);
    const message = el('div', { className: 'export-progress-message' });
    const cancel = el('button', { type: 'button', className: 'btn btn-secondary export-progress-cancel' }, 'Cancel');
    cancel.addEventListener('click', () => this.requestCancelCurrentExport());
    const root = el('div', { className: 'export-progress-overlay', 'data-modal-dialog': 'progress' },
      el('div', { className: 'modal-content export-progress' }, heading, bar, message, cancel));
    document.body.append(root);
    this.overlay = { root, heading, fill, message, cancel };
    return root;
  }

  updateProgressOverlay(current, total, message) {
    if (this.exportCancelled) return;
    this.progressState = { current, total };
    if (!this.overlay) return;
    const percent = progressPercent(current, total);
    this.overlay.fill.style.width = `${percent}%`;
    this.overlay.message.textContent = progressText(message, 500);
    this.overlay.heading.textContent = `Exporting... ${percent}%`;
  }

  closeProgressOverlay() {
    this.overlay?.root.remove();
    this.overlay = null;
  }

  requestCancelCurrentExport() {
    this.exportCancelled = true;
    this.logger.info('Export cancel requested');
  }

  resetExportCancellation() { this.exportCancelled = false; }

  // ---- sending ----
  async exportJsonToMcp() {
    const mcp = this.mcpManager;
    if (!mcp) {
      this.showError('SolidWorks connection not available. Please ensure SolidWorks MCP is running.');
      return false;
    }
    this.resetExportCancellation();
    const payload = { columns: this.dataManager.columns, data: this.dataManager.data };
    const count = payload.data.length;
    const text = JSON.stringify(payload, null, 2);
    this.createProgressOverlay('Sending to SolidWorks...');
    this.updateProgressOverlay(0, SEND_STEPS, 'Preparing data...');
    let ticker = null;
    const tick = () => {
      let step = 1;
      ticker = setInterval(() => {
        if (step >= SEND_STEPS - 1) return;
        step += 1;
        this.updateProgressOverlay(step, SEND_STEPS, 'Sending properties to SolidWorks...');
      }, SEND_TICK_MS);
    };
    try {
      let success;
      if (typeof mcp.hasToolAvailable === 'function' && mcp.hasToolAvailable(IMPORT_TOOL)) {
        this.updateProgressOverlay(1, SEND_STEPS, 'Preparing data...');
        tick();
        this.#checkAnswer(await mcp.callTool(IMPORT_TOOL, {
          json: text, columns: payload.columns, rows: payload.data, source: 'property-editor-ref', templateType: 'Constructor',
        }));
        this.logger.info(`Sent JSON to ${IMPORT_TOOL}`);
        success = `Successfully sent ${count} properties to SolidWorks!`;
      } else if (typeof mcp.callTool === 'function' && typeof mcp.writeTempFile === 'function') {
        this.updateProgressOverlay(1, SEND_STEPS, 'Preparing transfer file...');
        const path = await mcp.writeTempFile(text, 'json', 'properties');
        tick();
        this.#checkAnswer(await mcp.callTool(IMPORT_TOOL, { file_path: path, templateType: 'Constructor' }));
        this.logger.info(`Sent temp file to ${IMPORT_TOOL}: ${path}`);
        success = `Successfully sent ${count} properties to SolidWorks via temp file!`;
      } else {
        this.closeProgressOverlay();
        this.showError('Unable to send properties to SolidWorks. MCP tool not available.');
        return false;
      }
      clearInterval(ticker);
      this.updateProgressOverlay(SEND_STEPS, SEND_STEPS, 'Completed');
      await sleep(SEND_CLOSE_MS);
      this.closeProgressOverlay();
      this.showSuccess(success);
      return true;
    } catch (error) {
      this.logger.error('Error sending properties to SolidWorks:', null, error);
      this.closeProgressOverlay();
      this.showError(`Failed to send properties to SolidWorks: ${errorText(error)}`);
      return false;
    } finally {
      clearInterval(ticker);
    }
  }

  // A tool that answers that it failed has not written anything: never report that as sent.
  #checkAnswer(answer) {
    if (answer && typeof answer === 'object' && (answer.success === false || answer.isError === true)) {
      const reason = answer.message ?? answer.error ?? answer.content?.find?.((p) => p?.type === 'text')?.text;
      throw new Error(reason ? String(reason) : 'Unknown failure');
    }
  }

  cleanup() {
    this.requestCancelCurrentExport();
    this.closeProgressOverlay();
  }
}
