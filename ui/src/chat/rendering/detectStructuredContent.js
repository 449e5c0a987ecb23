// Finds the one table or chart payload a chat text may carry: the whole text as a JSON record,
// else the first fenced ```table block, else the first fenced ```chart block.
const FENCES = {
  table: /```table\n([\s\S]*?)\n```/,
  chart: /```chart\n([\s\S]*?)\n```/,
};

function wholeJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export function detectStructuredContent(text) {
  const source = typeof text === 'string' ? text : String(text ?? '');
  const whole = wholeJson(source);
  if (whole.ok) {
    const value = whole.value;
    if (value && typeof value === 'object' && (value.type === 'table' || value.type === 'chart') && value.data != null) {
      return { type: value.type, data: value.data };
    }
    return { type: 'markdown', content: source };
  }
  for (const [type, fence] of Object.entries(FENCES)) {
    const match = fence.exec(source);
    if (!match) continue;
    try {
      const data = JSON.parse(match[1]);
      return { type, data, remainingContent: source.replace(match[0], () => '').trim() };
    } catch (error) {
      console.error(`Failed to parse ${type}:`, error);
    }
  }
  return { type: 'markdown', content: source };
}
