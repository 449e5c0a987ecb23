// The Document Handler view: upload a PDF with its metadata and progress, list the library
// with its indexing state, delete a document. Every outside text goes in as text.
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { el, icon } from '../lib/shared/el.js';
import { getErrorMessage } from '../lib/shared/helpers.js';
import { pickFile as openDialog, readFile as readNativeFile } from '../services/desktop.js';
import { DocumentManager, pdfFile } from '../services/documentManager.js';
import './documents.css';

const PDF_FILTERS = [{ name: 'PDF Documents', extensions: ['pdf'] }];
const KNOWN_STATUSES = new Set(['ready', 'processing']);

const CHOICES = {
  'doc-type': [['', 'Select type...'], ['standard', 'Standard'], ['handbook', 'Handbook'],
    ['specification', 'Specification'], ['manual', 'Manual'], ['guide', 'Guide']],
  'doc-industry': [['', 'Select industry...'], ['mechanical', 'Mechanical Engineering'],
    ['electrical', 'Electrical Engineering'], ['civil', 'Civil Engineering'], ['chemical', 'Chemical Engineering'],
    ['software', 'Software Engineering']],
  'doc-standard-type': [['', 'Select standard...'], ...['ISO', 'DIN', 'ASME', 'ANSI', 'EN', 'BS'].map((s) => [s, s])],
};

const baseName = (path) => String(path).split(/[/\\]/).pop();
const clampPercent = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

// The year as the whole number its text starts with; none or 0 is null.
export function yearFromText(text) {
  const year = Number.parseInt(String(text ?? ''), 10);
  return Number.isNaN(year) || year === 0 ? null : year;
}

export function statusClass(status) {
  return KNOWN_STATUSES.has(status) ? status : 'failed';
}

export function documentCountText(count) {
  return count === 0 ? 'No documents' : `${count} document${count > 1 ? 's' : ''}`;
}

function localDate(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? String(text ?? '') : date.toLocaleDateString();
}

function progressPanel(id, fillId, label, status) {
  return el('div', { id, className: 'upload-progress' },
    el('div', { className: 'upload-progress-header' },
      el('span', { className: 'upload-progress-title' }, label),
      el('span', { className: 'upload-progress-percent' }, '0%')),
    el('div', { className: 'upload-progress-status' }, status),
    el('div', { className: 'upload-progress-bar' }, el('div', { id: fillId, className: 'upload-progress-fill' })));
}

export class DocumentUIManager {
  constructor({ manager = new DocumentManager(), pickFile = openDialog, readFile = readNativeFile, doc = globalThis.document,
    win = globalThis.window } = {}) {
    this.logger = new Logger('DocumentUIManager');
    this.manager = manager;
    this.pickFile = pickFile;
    this.readFile = readFile;
    this.doc = doc;
    this.win = win;
    this.initialized = false;
    this.currentDocuments = [];
    this.isUploading = false;
    this.listeners = new Disposables();
  }

  #byId(id) { return this.doc.getElementById(id); }

  #on(target, event, handler) {
    if (target) this.listeners.listen(target, event, handler);
  }

  init() {
    if (this.initialized) return;
    try {
      this.#on(this.#byId('upload-document-btn'), 'click', () => this.handleUploadClick());
      this.#on(this.#byId('view-documents-btn'), 'click', () => this.handleViewDocumentsClick());
      this.#on(this.#byId('close-document-list-btn'), 'click', () => this.handleCloseDocumentList());
      this.initialized = true;
      this.logger.success('DocumentUIManager initialized');
    } catch (error) {
      this.logger.error('Failed to initialize DocumentUIManager:', null, error);
    }
  }

  async handleUploadClick() {
    if (this.isUploading) {
      this.logger.info('Upload already in progress');
      return;
    }
    let chosen;
    try {
      chosen = await this.pickFile({ multiple: false, filters: PDF_FILTERS });
    } catch (error) {
      this.showError('Failed to select file: ' + getErrorMessage(error));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    this.showUploadDialog(path);
  }

  showUploadDialog(filePath) {
    this.#byId('upload-modal-overlay')?.remove();
    const field = (label, control) => el('div', { className: 'form-group' }, el('label', { for: control.id }, label), control);
    const choice = (id) => el('select', { id, className: 'form-input' },
      CHOICES[id].map(([value, text]) => el('option', { value }, text)));
    const title = el('input', { id: 'doc-title', className: 'form-input', type: 'text', required: true });
    title.value = baseName(filePath).replace('.pdf', '');
    const version = el('input', { id: 'doc-version', className: 'form-input', type: 'text', placeholder: 'e.g., 2020' });
    const year = el('input', { id: 'doc-year', className: 'form-input', type: 'number', min: 1900, max: 2100, placeholder: 'e.g., 2020' });
    const closeButton = el('button', { className: 'modal-close-btn', type: 'button', title: 'Close' }, icon('fas fa-times'));
    const cancel = el('button', { className: 'modal-btn secondary', type: 'button' }, 'Cancel');
    const upload = el('button', { className: 'modal-btn primary', type: 'button' }, 'Upload');
    const modal = el('div', { className: 'modal-content upload-modal' },
      el('div', { className: 'modal-header' }, el('h3', {}, 'Upload Document'), closeButton),
      el('div', { className: 'modal-body' },
        field('Title *', title), field('Document Type', choice('doc-type')), field('Industry', choice('doc-industry')),
        field('Standard Type', choice('doc-standard-type')), field('Version', version), field('Year Published', year)),
      el('div', { className: 'modal-footer' }, cancel, upload));
    const overlay = el('div', { id: 'upload-modal-overlay', className: 'modal-overlay' }, modal);
    const close = () => overlay.remove();
    closeButton.addEventListener('click', close);
    cancel.addEventListener('click', close);
    overlay.addEventListener('click', (event) => { if (event.target === overlay) close(); });
    upload.addEventListener('click', () => {
      const valueOrNull = (id) => overlay.querySelector('#' + id).value || null;
      const metadata = {
        title: title.value,
        docType: valueOrNull('doc-type'),
        industry: valueOrNull('doc-industry'),
        standardType: valueOrNull('doc-standard-type'),
        version: version.value || null,
        yearPublished: yearFromText(year.value),
      };
      if (!metadata.title) {
        this.showError('Title is required');
        return;
      }
      close();
      this.performUpload(filePath, metadata);
    });
    this.doc.body.append(overlay);
    title.focus();
  }

  async performUpload(filePath, metadata) {
    this.isUploading = true;
    try {
      this.showUploadProgress(metadata.title);
      this.updateUploadProgress(5, 'Reading file...');
      const bytes = await this.readFile(filePath);
      this.updateUploadProgress(12, 'Preparing document...');
      const file = pdfFile(bytes, metadata.title + '.pdf');
      const answer = await this.manager.uploadDocument(file, metadata,
        (percent) => this.updateUploadProgress(percent, percent >= 100 ? 'Indexing...' : 'Uploading...'));
      this.updateUploadProgress(100, 'Completed');
      this.hideUploadProgress();
      this.showSuccess(`Document "${answer?.title}" uploaded successfully! ${answer?.totalChunks} chunks indexed.`);
      if (this.isDocumentListVisible()) await this.loadDocuments();
    } catch (error) {
      this.hideUploadProgress();
      this.showError('Upload failed: ' + getErrorMessage(error));
    } finally {
      this.isUploading = false;
    }
  }

  #placePanel(panel) {
    const list = this.#byId('document-list-container');
    if (this.isDocumentListVisible()) list.prepend(panel);
    else {
      panel.classList.add('upload-progress--floating');
      this.doc.body.append(panel);
    }
  }

  showUploadProgress(title) {
    this.hideUploadProgress();
    this.#placePanel(progressPanel('upload-progress', 'upload-progress-fill', title, 'Preparing upload...'));
    this.updateUploadProgress(0, 'Preparing upload...');
  }

  #setProgress(panelId, percent, status, { indeterminate = null } = {}) {
    const panel = this.#byId(panelId);
    if (!panel) return;
    const value = clampPercent(percent);
    const fill = panel.querySelector('.upload-progress-fill');
    if (status !== undefined && status !== null) panel.querySelector('.upload-progress-status').textContent = status;
    const statusText = panel.querySelector('.upload-progress-status').textContent;
    const moving = indeterminate ?? (value >= 100 && /index/i.test(statusText));
    panel.querySelector('.upload-progress-percent').textContent = indeterminate ? '' : `${Math.round(value)}%`;
    fill.classList.toggle('upload-progress-fill--indeterminate', moving);
    fill.style.width = moving ? '' : `${value}%`;
  }

  updateUploadProgress(percent, status) { this.#setProgress('upload-progress', percent, status); }
  hideUploadProgress() { this.#byId('upload-progress')?.remove(); }

  isDocumentListVisible() {
    const list = this.#byId('document-list-container');
    return !!list && !list.classList.contains('hidden');
  }

  async handleViewDocumentsClick() {
    const list = this.#byId('document-list-container');
    if (!list) return;
    if (this.isDocumentListVisible()) {
      list.classList.add('hidden');
      return;
    }
    list.classList.remove('hidden');
    await this.loadDocuments();
  }

  handleCloseDocumentList() { this.#byId('document-list-container')?.classList.add('hidden'); }

  showFetchProgress() {
    this.hideFetchProgress();
    const panel = progressPanel('fetch-progress', 'fetch-progress-fill', 'Documents', 'Fetching documents...');
    this.#byId('document-list-container')?.prepend(panel);
    this.#setProgress('fetch-progress', 0, 'Fetching documents...');
  }

  updateFetchProgress(payload) {
    const percent = payload?.percent;
    if (typeof percent === 'number' && Number.isFinite(percent)) {
      this.#setProgress('fetch-progress', percent, 'Fetching documents...', { indeterminate: false });
    } else {
      this.#setProgress('fetch-progress', 0, 'Fetching documents...', { indeterminate: true });
    }
  }

  hideFetchProgress() { this.#byId('fetch-progress')?.remove(); }

  async loadDocuments() {
    const list = this.#byId('document-list');
    if (!list) return;
    const count = this.doc.querySelector('#document-list-container .document-count');
    const setCount = (text) => { if (count) count.textContent = text; };
    setCount('Loading documents...');
    list.replaceChildren(el('div', { className: 'document-list-state' }, icon('fas fa-spinner fa-spin')));
    this.showFetchProgress();
    try {
      const documents = await this.manager.getDocuments((payload) => this.updateFetchProgress(payload));
      this.hideFetchProgress();
      this.currentDocuments = Array.isArray(documents) ? documents : [];
      if (this.currentDocuments.length === 0) {
        list.replaceChildren(el('div', { className: 'document-list-state' }, icon('fas fa-file-pdf'),
          el('p', {}, 'No documents uploaded yet')));
      } else {
        list.replaceChildren(...this.currentDocuments.map((record) => this.renderDocumentItem(record)));
        this.setupDocumentItemListeners(list);
      }
      setCount(documentCountText(this.currentDocuments.length));
    } catch (error) {
      this.hideFetchProgress();
      list.replaceChildren(el('div', { className: 'document-list-state error' }, icon('fas fa-exclamation-triangle'),
        el('p', {}, 'Failed to load documents: ' + getErrorMessage(error))));
      setCount('Error');
    }
  }

  renderDocumentItem(record) {
    const meta = [`${record.totalChunks} chunks`, localDate(record.createdAt)];
    if (record.docType) meta.push(record.docType);
    if (record.industry) meta.push(record.industry);
    return el('div', { className: 'document-item', dataset: { documentId: String(record.id) } },
      el('div', { className: 'document-info' },
        el('div', { className: 'document-title' }, String(record.title ?? '')),
        el('div', { className: 'document-meta' }, meta.join(' • '))),
      el('span', { className: `document-status ${statusClass(record.status)}` }, String(record.status ?? '')),
      el('button', { className: 'document-action-btn delete', title: 'Delete document', type: 'button' }, icon('fas fa-trash')));
  }

  setupDocumentItemListeners(list) {
    for (const button of list.querySelectorAll('.document-action-btn.delete')) {
      const item = button.closest('.document-item');
      button.addEventListener('click', () => this.handleDeleteDocument(item.dataset.documentId, button));
    }
  }

  async handleDeleteDocument(documentId, button) {
    const id = Number.parseInt(documentId, 10);
    const record = this.currentDocuments.find((d) => d.id === id);
    if (!record) return;
    if (!this.win.confirm(`Are you sure you want to delete "${record.title}"? This cannot be undone.`)) return;
    const iconBefore = [...button.childNodes];
    button.disabled = true;
    button.replaceChildren(icon('fas fa-spinner fa-spin'));
    try {
      await this.manager.deleteDocument(id);
      this.showSuccess(`Document "${record.title}" deleted successfully`);
      await this.loadDocuments();
    } catch (error) {
      this.showError('Failed to delete document: ' + getErrorMessage(error));
    } finally {
      button.disabled = false;
      button.replaceChildren(...iconBefore);
    }
  }

  showSuccess(text) { this.win.alert(text); }
  showError(text) { this.win.alert(text); }

  cleanup() {
    this.listeners.dispose();
    this.initialized = false;
  }
}
