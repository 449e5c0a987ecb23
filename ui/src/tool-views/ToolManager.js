// Builds a tool tab's view the first time it is shown and shows it again when reselected;
// keeps the property editor, hierarchy and change log of each tab. Besides the base record it
// takes the data-analysis manager and the services its views share: `fetchPropertiesService`
// (with its assembly cache), `changelogManager` and `changelogService`.
import './tool-views.css';
import { BaseManager } from '../lib/shared/BaseManager.js';
import { validateAppState } from '../lib/shared/helpers.js';
import { el, icon } from '../lib/shared/el.js';
import { PropertyEditor } from '../property-editor/PropertyEditor.js';
import { PropertySelectionModal } from '../property-editor/PropertySelectionModal.js';
import {
  PREDEFINED_PROPERTIES, newPropertySelection, previewColumns, shownPropertyName,
} from '../property-editor/propertySelection.js';
import { TreeHierarchy } from '../hierarchy/TreeHierarchy.js';

const CACHE_CHECK_MS = 500;
const FETCH_FAILED = 'Fetch properties requires an active SolidWorks assembly or component';

// The first matching builder draws a new tool view.
const VIEW_BUILDERS = [
  { matches: (id) => id === 'property-editor', build: 'renderPropertyEditor' },
  { matches: (id) => id.includes('tree'), build: 'renderHierarchyTool' },
  { matches: (id) => id.startsWith('changelog-'), build: 'renderChangelogTool' },
  { matches: (id) => id.startsWith('export-'), build: 'renderExportTool' },
  { matches: (id) => id.startsWith('harnu-assistant-'), build: 'renderAssistantTool' },
];

export class ToolManager extends BaseManager {
  constructor(dependencies = {}) {
    super('ToolManager', dependencies);
    this.propertyEditorInstances = new Map();
    this.hierarchyInstances = new Map();
    this.changelogInstances = new Map();
  }

  async onInit() { this.logger.success('Tool manager initialized successfully'); }

  onCleanup() {
    this.selectionModal?.close();
    for (const editor of this.propertyEditorInstances.values()) editor.cleanup?.();
    this.propertyEditorInstances.clear();
    this.hierarchyInstances.clear();
    this.changelogInstances.clear();
    this.logger.info('Tool manager cleaned up');
  }

  get mainWindow() { return document.getElementById('main-window') ?? document.querySelector('.main-content-area'); }

  renderToolContent(tab) {
    this.logger.debug(`renderToolContent called for tab: ${tab?.id}, toolId: ${tab?.toolId}`);
    const main = this.mainWindow;
    if (!main || !tab) return;
    const check = validateAppState(this.getDependency('stateManager')?.getState?.());
    const existing = document.getElementById(`tool-view-${tab.id}`);
    if (check && check.isValid === false) {
      this.logger.warn(`State snapshot failed validation: ${check.message}`);
      const view = existing ?? this.createToolView(tab);
      view.replaceChildren();
      if (!existing) main.append(view);
      this.renderInvalidStateFallback(view, tab, check.message);
      return;
    }
    if (existing) {
      this.logger.debug(`Tool view already exists, showing it: ${tab.id}`);
      existing.style.display = 'flex';
      this.onTabReselected(tab);
      return;
    }
    const view = this.createToolView(tab);
    const toolId = String(tab.toolId ?? '');
    const builder = VIEW_BUILDERS.find(({ matches }) => {
      try {
        return matches(toolId);
      } catch {
        return false;
      }
    })?.build ?? 'renderDefaultToolContent';
    this[builder](view, tab);
    main.append(view);
  }

  onTabReselected(tab) {
    const toolId = String(tab.toolId ?? '');
    if (toolId === 'property-editor') {
      const editor = this.propertyEditorInstances.get(tab.id);
      if (typeof editor?.render !== 'function') {
        this.logger.warn('Property editor instance not found or no render method');
        return;
      }
      this.logger.debug('Property editor tab re-selected, triggering render');
      editor.render();
    } else if (toolId.includes('tree') || toolId.includes('hierarchy')) {
      const hierarchy = this.hierarchyInstances.get(tab.id);
      if (typeof hierarchy?.dataFetchManager?.loadInitialData !== 'function') {
        this.logger.warn('Hierarchy instance not found or no dataFetchManager.loadInitialData');
        return;
      }
      this.logger.debug('Hierarchy tab re-selected, checking cache');
      hierarchy.dataFetchManager.loadInitialData();
    }
  }

  createToolView(tab) { return el('div', { className: 'tool-view', id: `tool-view-${tab.id}` }); }

  createToolHeader(title, info) {
    const titleWrapper = el('div', { className: 'tool-title-wrapper' }, el('h1', { className: 'tool-title' }, title));
    if (info) {
      titleWrapper.append(el('button', { className: 'tool-info-icon', type: 'button', 'aria-label': 'Tool information' },
        icon('fas fa-info-circle'), el('span', { className: 'tool-info-tooltip' }, info)));
    }
    const buttonSection = el('div', { className: 'tool-header-right' });
    const header = el('div', { className: 'tool-content-header' }, el('div', { className: 'tool-header-content' },
      el('div', { className: 'tool-header-left' }, titleWrapper), buttonSection));
    return { header, buttonSection };
  }

  createPrimaryButton(text, classes = [], title) {
    const names = [...new Set(['btn', 'btn-primary', ...classes])];
    return el('button', { className: names.join(' '), type: 'button', title: title || text }, text);
  }

  stylePrimarySelect(select) {
    select.classList.add('select-primary');
    return select;
  }

  #placeholder(iconClass, ...children) {
    return el('div', { className: 'tool-placeholder' }, icon(iconClass), ...children);
  }

  renderExportTool(view, tab) {
    const toolId = String(tab.toolId ?? '').toLowerCase();
    const format = ['stl', 'obj', 'iges'].find((f) => toolId.includes(f))?.toUpperCase() ?? 'STEP';
    const { header } = this.createToolHeader('Export Tool', 'Export your CAD models to various file formats.');
    view.append(el('div', { className: 'tool-content' }, header, this.#placeholder('fas fa-download',
      el('h3', {}, `${format} Export`), el('p', {}, `Export functionality for ${format} format will be implemented here.`),
      el('button', { type: 'button', className: 'btn btn-accent mt-4' }, `Export as ${format}`))));
    this.logger.info(`Export tool (${format}) initialized for tab: ${tab.id}`);
  }

  renderAssistantTool(view, tab) {
    const mode = String(tab.toolId ?? '').includes('analyze') ? 'analyze' : 'chat';
    const { header } = this.createToolHeader('Harnu Assistant', 'AI-powered CAD assistant for intelligent automation and analysis.');
    const chat = mode === 'chat';
    view.append(el('div', { className: 'tool-content' }, header, this.#placeholder('fas fa-robot',
      el('h3', {}, `${mode[0].toUpperCase()}${mode.slice(1)} Mode`),
      el('p', {}, chat ? 'Chat with the AI assistant about your CAD projects.' : 'AI analysis of your current model and design.'),
      el('button', { type: 'button', className: 'btn btn-accent mt-4' }, chat ? 'Start Chat' : 'Analyze Model'))));
    this.logger.info(`Assistant tool (${mode}) initialized for tab: ${tab.id}`);
  }

  renderDefaultToolContent(view, tab) {
    const title = tab.title ?? tab.toolId ?? 'Tool';
    const { header } = this.createToolHeader(title, `This is the ${title} interface. Tool functionality will be implemented here.`);
    view.append(el('div', { className: 'tool-content' }, header, this.#placeholder('fas fa-tools',
      el('h3', {}, 'Tool Interface'), el('p', {}, 'This tool interface is ready for implementation.'),
      el('p', {}, `Tool ID: ${tab.toolId || 'unknown'}`))));
  }

  renderHierarchyTool(view, tab) {
    const { header, buttonSection } = this.createToolHeader('Hierarchy Visualization',
      'Visualize assembly and component hierarchical structures in interactive formats.');
    const fetchButton = this.createPrimaryButton('Fetch Hierarchy', ['hierarchy-fetch-btn', 'analysis-refresh-btn'],
      'Fetch Hierarchy from CAD Server');
    buttonSection.append(fetchButton);
    const skeleton = el('div', { className: 'loading-skeleton' }, el('div', { className: 'skeleton header' }),
      el('div', { className: 'skeleton body' }));
    const container = el('div', { className: 'hierarchy-container' }, skeleton);
    view.append(el('div', { className: 'tool-content' }, header, container));
    const tree = new TreeHierarchy(container, this.getDependency('mcpManager'),
      { fetcher: this.getDependency('fetchPropertiesService') ?? undefined });
    // Disabled while its fetch runs: a second fetch would wait behind the first for the tool server.
    this.listen(fetchButton, 'click', async () => {
      fetchButton.disabled = true;
      try {
        await tree.fetchHierarchyData();
      } finally {
        fetchButton.disabled = false;
      }
    });
    tree.init().catch((error) => this.logger.error('Failed to initialize hierarchy view:', null, error));
    skeleton.remove();
    this.hierarchyInstances.set(tab.id, tree);
    this.addCleanupFunction(() => tree.cleanup());
    return tree;
  }

  renderChangelogTool(view, tab) {
    const { header } = this.createToolHeader('Change Logg', 'View and manage part change history and engineering change notices.');
    view.append(el('div', { className: 'tool-content' }, header));
    this.getDependency('changelogService').createOverlay().then((overlay) => {
      this.changelogInstances.set(tab.id, overlay);
      overlay.show();
      this.logger.success(`Changelog component shown successfully for ${tab.toolId}`);
    }).catch((error) => {
      this.logger.error(`Failed to show changelog component for ${tab.toolId}:`, null, error);
      view.append(this.#placeholder('fas fa-exclamation-triangle', el('h3', {}, 'Component Initialization Error'),
        el('p', {}, 'Failed to initialize changelog component. Please refresh the page and try again.')));
    });
    this.logger.info(`Changelog tool initialized for tab: ${tab.id}`);
  }

  renderInvalidStateFallback(view, _tab, message) {
    const { header } = this.createToolHeader('Unable to render', 'The application state is invalid. Please try again.');
    view.append(el('div', { className: 'tool-content' }, header, this.#placeholder('fas fa-exclamation-triangle',
      el('h3', {}, 'Invalid Application State'), el('p', {}, message || 'An unknown validation error occurred.'))));
  }

  createPropertyEditorTemplateControls(selection = newPropertySelection()) {
    const selectPropertiesBtn = this.createPrimaryButton('', ['analysis-refresh-btn', 'property-editor-select-columns-btn'], 'Select properties');
    selectPropertiesBtn.setAttribute('aria-label', 'Select properties');
    selectPropertiesBtn.append(icon('fas fa-bars'));
    const customColumnsSelect = el('select', { className: 'property-editor-custom-columns-select', multiple: true,
      title: 'Choose additional columns', size: '6' });
    for (const name of PREDEFINED_PROPERTIES) {
      const option = el('option', {}, shownPropertyName(name));
      option.value = name;
      customColumnsSelect.append(option);
    }
    const fetchPropsBtn = this.createPrimaryButton('Fetch Properties', ['property-editor-fetch-btn', 'analysis-refresh-btn'],
      'Fetch Properties from CAD Server');
    const container = el('div', { className: 'property-editor-controls' }, selectPropertiesBtn, customColumnsSelect, fetchPropsBtn);
    return {
      container, customColumnsSelect, selectPropertiesBtn, fetchPropsBtn,
      getSelectedCustomColumns: () => (selection.applied.length ? [...selection.applied]
        : Array.from(customColumnsSelect.selectedOptions).map((o) => o.value)),
      getTopLevelOnly: () => selection.topLevelOnly,
    };
  }

  // A new modal at each opening; the button closes an open one.
  #toggleSelectionModal(selection, controls) {
    if (this.selectionModal?.isOpen) {
      this.selectionModal.close();
      return;
    }
    this.selectionModal = new PropertySelectionModal({
      selection,
      opener: controls.selectPropertiesBtn,
      onApply: (names) => {
        for (const option of controls.customColumnsSelect.options) option.selected = names.includes(option.value);
      },
      onClose: () => { this.selectionModal = null; },
    }).open();
  }

  renderPropertyEditor(view, tab) {
    const selection = newPropertySelection();
    const { header, buttonSection } = this.createToolHeader('Property Editor',
      'Excel-like interface for managing CAD object properties and data.');
    const controls = this.createPropertyEditorTemplateControls(selection);
    buttonSection.append(controls.container);
    const skeleton = el('div', { className: 'loading-skeleton' }, el('div', { className: 'skeleton header' }),
      el('div', { className: 'skeleton body' }));
    const container = el('div', { className: 'property-editor-container' }, skeleton);
    view.append(el('div', { className: 'tool-content' }, header, container));
    const editor = new PropertyEditor(container, this.getDependency('mcpManager'), {
      fetchService: this.getDependency('fetchPropertiesService') ?? undefined,
      changelog: this.getDependency('changelogManager') ?? undefined,
    });
    this.propertyEditorInstances.set(tab.id, editor);
    this.listen(controls.fetchPropsBtn, 'click', () => this.#fetch(editor, controls));
    this.listen(controls.selectPropertiesBtn, 'click', () => this.#toggleSelectionModal(selection, controls));
    this.listen(window, 'property-editor:preview-columns', (event) => {
      // A loaded table and its edits stay until the next fetch; the preview is for an empty editor.
      if (editor.dataManager.data.length) {
        this.logger.debug('Column preview skipped: the editor holds rows');
        return;
      }
      this.#preview(editor, Array.isArray(event.detail?.columns) ? event.detail.columns : []);
    });
    editor.render();
    skeleton.remove();
    this.#preview(editor, []);
    const timer = setTimeout(async () => {
      if (!view.isConnected || view.style.display === 'none' || editor.dataManager.data.length) return;
      try {
        this.logger.debug('Checking cache for Property Editor...');
        const loaded = await editor.loadFromCacheIfRows();
        this.logger.debug(`Property Editor cache check result: ${loaded}`);
        this.logger.info(loaded ? 'Property Editor loaded cached data on initialization' : 'No cached data found for Property Editor');
      } catch (error) {
        this.logger.warn('Failed to check cache on Property Editor initialization:', null, error);
      }
    }, CACHE_CHECK_MS);
    this.addCleanupFunction(() => clearTimeout(timer));
  }

  // The preview shows which columns the next fetch brings; it never touches the assembly cache.
  #preview(editor, names) {
    editor.dataManager.loadData({ columns: previewColumns(names), data: [] }, { origin: 'preview' });
  }

  async #fetch(editor, controls) {
    await editor.cacheService.clearCache();
    const customColumns = controls.getSelectedCustomColumns();
    const topLevelOnly = controls.getTopLevelOnly();
    const templateType = 'Custom';
    this.logger.info(`Property Editor fetch: templateType=${templateType}, customColumns=${customColumns.length}, topLevelOnly=${topLevelOnly}`);
    const hadRows = () => editor.dataManager.data.length > 0;
    let ok = false;
    let failure = null;
    try {
      ok = await editor.fetchPropertiesFromSource({ forceRefresh: true, templateType,
        customColumns: customColumns.length ? customColumns : undefined, topLevelOnly });
      if (!ok) failure = editor.dataService.lastError;
    } catch (error) {
      this.logger.error('Error fetching properties:', null, error);
      failure = error;
    }
    if (ok) return;
    this.logger.warn('Failed to fetch properties from data source');
    if (hadRows()) {
      // The table the user sees stays, and so does the cache of it.
      await editor.writeCacheFromDataState(editor.dataManager.getDataState());
      editor.showError(`${FETCH_FAILED}${failure ? `: ${failure.message ?? failure}` : ''}`);
    } else {
      editor.showNoDataMessage(FETCH_FAILED);
    }
  }
}
