// Sample replies for trying the chat's tables and charts from the developer console.
export const EXAMPLE_TABLE = { title: 'Assembly Components', headers: ['Part', 'Material', 'Quantity', 'Mass (kg)'],
  rows: [['Base Plate', 'Steel', 1, 4.2], ['Bracket', 'Aluminium', 4, 0.35], ['Bolt M8', 'Steel', 16, 0.02]] };
export const EXAMPLE_BAR_CHART = { chart_type: 'bar', title: 'Parts per Material', labels: ['Steel', 'Aluminium', 'Plastic'],
  datasets: [{ label: 'Parts', data: [17, 4, 6] }], x_axis_label: 'Material', y_axis_label: 'Count' };
export const EXAMPLE_LINE_CHART = { chart_type: 'line', title: 'Mass over Revisions', labels: ['A', 'B', 'C', 'D'],
  datasets: [{ label: 'Mass (kg)', data: [6.1, 5.8, 5.2, 5.0], border_color: '#34E6B4' }], x_axis_label: 'Revision', y_axis_label: 'kg' };
export const EXAMPLE_PIE_CHART = { chart_type: 'pie', title: 'Mass Share', labels: ['Base Plate', 'Brackets', 'Bolts'],
  datasets: [{ label: 'Mass', data: [4.2, 1.4, 0.32] }] };
export const EXAMPLE_DOUGHNUT_CHART = { ...EXAMPLE_PIE_CHART, chart_type: 'doughnut', title: 'Mass Share (doughnut)' };
export const EXAMPLE_RADAR_CHART = { chart_type: 'radar', title: 'Design Scores', labels: ['Cost', 'Mass', 'Strength', 'Ease'],
  datasets: [{ label: 'Rev D', data: [3, 4, 5, 2], border_color: '#1976d2' }] };
export const EXAMPLE_MARKDOWN = '# Assembly Report\n\nThe assembly holds **21 parts** in three materials.\n\n'
  + '## Findings\n\n- The base plate carries most of the mass\n- Brackets can be *lighter*\n\n'
  + '```python\ntotal = sum(part.mass for part in parts)\n```\n';

const block = (kind, data) => `\`\`\`${kind}\n${JSON.stringify(data, null, 2)}\n\`\`\``;

export function generateTestMessage(type) {
  switch (type) {
    case 'table': return `Here are the components:\n\n${block('table', EXAMPLE_TABLE)}`;
    case 'bar-chart': return `Parts per material:\n\n${block('chart', EXAMPLE_BAR_CHART)}`;
    case 'line-chart': return `Mass over the revisions:\n\n${block('chart', EXAMPLE_LINE_CHART)}`;
    case 'pie-chart': return `Mass share:\n\n${block('chart', EXAMPLE_PIE_CHART)}`;
    case 'mixed': return `${EXAMPLE_MARKDOWN}\n${block('table', EXAMPLE_TABLE)}\n\n${block('chart', EXAMPLE_BAR_CHART)}`;
    case 'markdown': return EXAMPLE_MARKDOWN;
    default: return 'Invalid test type. Use: table, bar-chart, line-chart, pie-chart, mixed, or markdown';
  }
}

export function injectTestMessage(assistantInterface, type = 'mixed') {
  if (!assistantInterface) {
    console.error('AssistantInterface instance not provided');
    return;
  }
  assistantInterface.addMessage({
    role: 'assistant', content: generateTestMessage(type), timestamp: new Date(),
    tokens: { total_tokens: 150, input_tokens: 50, output_tokens: 100 },
    cost: { total_cost: 0.0025, input_cost: 0.0005, output_cost: 0.002, currency: 'USD' },
  });
  console.log(`Injected ${type} test message`);
}

export const visualizationExamples = {
  EXAMPLE_TABLE, EXAMPLE_BAR_CHART, EXAMPLE_LINE_CHART, EXAMPLE_PIE_CHART, EXAMPLE_DOUGHNUT_CHART, EXAMPLE_RADAR_CHART,
  EXAMPLE_MARKDOWN, generateTestMessage, injectTestMessage,
};
