// The arguments of the tool server's property overview, in the order the server documents.
export function overviewArguments({ templateType = 'Constructor', requestId, customColumns, topLevelOnly = false } = {}) {
  const args = { templateType };
  if (requestId !== undefined) args.requestId = requestId;
  if (String(templateType).toLowerCase() === 'custom' && Array.isArray(customColumns) && customColumns.length) {
    args.customColumns = [...customColumns];
  }
  args.topLevelOnly = !!topLevelOnly;
  return args;
}

/** The tool's document: the JSON of the first content part's text (null when it is none), or the answer itself. */
export function overviewDocument(answer) {
  const first = Array.isArray(answer?.content) ? answer.content[0] : undefined;
  if (first === undefined) return answer;
  try {
    return JSON.parse(first?.text);
  } catch {
    return null;
  }
}
