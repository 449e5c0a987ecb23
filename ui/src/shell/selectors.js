// The shell's element selectors.
export const SELECTORS = Object.freeze({
  primarySidebar: '#primary-sidebar',
  sidebarToggle: '#sidebar-toggle',
  toolCategories: '#tool-categories',
  sidebarExpandBtn: '#sidebar-expand-btn',
  sidebarCollapseBtn: '#sidebar-collapse-btn',
  secondarySidebar: '#secondary-sidebar',
  secondarySidebarClose: '#secondary-sidebar-close',
  secondarySidebarToolName: '#secondary-sidebar-tool-name',
  secondarySidebarToolDescription: '#secondary-sidebar-tool-description',
  toolOptionsContainer: '#tool-options-container',
  tabBar: '#tab-bar',
  homeView: '#home-view',
  homeAssistantInterface: '#home-assistant-interface',
  assistantInterface: '#assistant-interface',
  mainWindow: '#main-window',
});

// The options panel's left edge beside a collapsed or an expanded primary sidebar.
export const panelLeft = (collapsed) => (collapsed ? '66px' : '258px');
