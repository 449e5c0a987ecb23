// Fills one entry's content element: the Markdown of the text, then the table or chart the text
// carries (after the whole of the text, wherever its block stood).
import { detectStructuredContent } from './detectStructuredContent.js';
import { DynamicChart } from './DynamicChart.js';
import { MarkdownRenderer } from './MarkdownRenderer.js';
import { TableRenderer } from './TableRenderer.js';

export function fillMessageContent(element, text) {
  const found = detectStructuredContent(text ?? '');
  if (found.type === 'markdown') {
    element.append(MarkdownRenderer.render(found.content));
    return element;
  }
  if (found.remainingContent) element.append(MarkdownRenderer.render(found.remainingContent));
  element.append(found.type === 'table' ? TableRenderer.create(found.data) : DynamicChart.create(found.data));
  return element;
}
