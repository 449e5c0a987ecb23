// The tools of the primary sidebar, in display order.
export const BUILT_IN_TOOLS = Object.freeze([
  {
    id: 'harnu-assistant', name: 'Chat', description: 'AI-powered CAD assistant for intelligent automation',
    icon: 'fas fa-comments', category: 'assistant',
    options: [
      { id: 'chat', name: 'Chat', description: 'Start conversation with AI assistant', icon: 'fas fa-comments' },
      { id: 'analyze', name: 'Analyze', description: 'AI analysis of current model', icon: 'fas fa-search' },
    ],
  },
  { id: 'property-editor', name: 'Property Editor', description: 'Edit object properties', icon: 'fas fa-cogs', category: 'modeling' },
  {
    id: 'data-visualisation', name: 'Data', description: 'Create visual representations of your CAD data',
    icon: 'fas fa-chart-bar', category: 'visualisation', hidden: true,
  },
  { id: 'tree', name: 'Hierarchy', description: 'Hierarchical visualization', icon: 'fas fa-sitemap', category: 'visualisation' },
  {
    id: 'changelog', name: 'Changelog', description: 'Change Logg interface for part change history',
    icon: 'fas fa-history', category: 'management', hidden: true,
  },
]);
