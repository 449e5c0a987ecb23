import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStateManager } from '../../../ui/src/state/AppStateManager.js';
import { SidebarStateManager } from '../../../ui/src/state/SidebarStateManager.js';

// Every event the store emits, in order.
function recorder(store) {
  const seen = [];
  const emit = store.emit.bind(store);
  store.emit = (event, data) => { seen.push(event); emit(event, data); };
  return seen;
}

beforeEach(() => localStorage.clear());

describe('AppStateManager event orders', () => {
  it('signing in from the initial state', () => {
    const store = new AppStateManager();
    const seen = recorder(store);
    store.setAuthState({ isAuthenticated: true, authType: 'entra-id', user: { id: 'u' }, features: 'basic' });
    expect(seen).toEqual(['authStateChanged', 'hasApiKeyChanged', 'stateChanged', 'apiKeyStatusChanged',
      'authenticationChanged', 'authTypeChanged', 'userChanged', 'featuresChanged', 'authStateChanged']);
  });

  it.each([
    ['an identical value', (s) => s.setState({ activeTabId: 'home' }), ['stateChanged']],
    ['activating the current tab', (s) => s.setActiveTab('home'), ['tabsChanged', 'stateChanged', 'tabChanged']],
    ['adding an existing tab', (s) => s.addTab({ id: 'home' }), ['tabsChanged', 'stateChanged', 'tabChanged']],
    ['removing the home tab', (s) => s.removeTab('home'), []],
  ])('%s', (_, act, events) => {
    const store = new AppStateManager();
    const seen = recorder(store);
    act(store);
    expect(seen).toEqual(events);
  });

  it('removing the active tool tab activates home', () => {
    const store = new AppStateManager();
    store.openTool(store.getToolById('property-editor'));
    expect(store.getState().activeTabId).toBe('tool-property-editor');
    store.removeTab('tool-property-editor');
    expect(store.getState().activeTabId).toBe('home');
    expect(store.getState().tabs.map((t) => [t.id, t.isActive])).toEqual([['home', true]]);
  });

  it('a listener that throws stops neither the others nor the change', () => {
    const store = new AppStateManager();
    const heard = [];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store.subscribe('selectedToolChanged', () => { throw new Error('broken view'); });
    store.subscribe('selectedToolChanged', (tool) => heard.push(tool));
    store.subscribe('stateChanged', (state) => heard.push(state.selectedTool));
    expect(() => store.setSelectedTool('t')).not.toThrow();
    expect(heard).toEqual(['t', 't']);
    expect(store.getState().selectedTool).toBe('t');
  });

  it('lists the visible tools by category in table order', () => {
    const groups = new AppStateManager().getToolsByCategory();
    expect(Object.entries(groups).map(([c, tools]) => [c, tools.map((t) => t.name)])).toEqual([
      ['assistant', ['Chat']], ['modeling', ['Property Editor']], ['visualisation', ['Hierarchy']],
    ]);
  });

  it('toggling the sidebar mirrors the flag and clears the selected tool', () => {
    const store = new AppStateManager();
    store.setSelectedTool({ id: 'x' });
    store.toggleSidebar();
    expect(store.getState()).toMatchObject({ isSidebarCollapsed: false, selectedTool: null });
    store.getSidebarStateManager().collapse();
    expect(store.getState().isSidebarCollapsed).toBe(true);
  });
});

describe('SidebarStateManager', () => {
  it.each([
    ['no stored key', null, true],
    ['stored expanded', '{"isCollapsed":false}', false],
    ['a text that is no JSON', 'not json', true],
    ['a record without the field', '{}', true],
  ])('starts from %s', (_, stored, collapsed) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (stored !== null) localStorage.setItem('harnu-sidebar-state', stored);
    expect(new SidebarStateManager().isCollapsed()).toBe(collapsed);
  });

  it('stores each change and notifies with the change record', () => {
    const sidebar = new SidebarStateManager();
    const heard = [];
    sidebar.subscribe((state, changes) => heard.push(changes));
    expect(sidebar.toggle(true)).toBe(false);
    expect(sidebar.expand()).toBe(true);
    expect(heard).toEqual([{ isCollapsed: { from: true, to: false } }]);
    expect(localStorage.getItem('harnu-sidebar-state')).toBe('{"isCollapsed":false}');
  });

  it('refuses a flag that is no boolean and a subscriber that is no function', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const sidebar = new SidebarStateManager();
    expect(sidebar.setCollapsed('yes')).toBe(false);
    sidebar.subscribe('nope')();
    expect(sidebar.getSubscriberCount()).toBe(0);
  });
});
