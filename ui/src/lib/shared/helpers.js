// Validation, formatting, escaping and redaction shared by the page.
export const VALIDATION_MESSAGES = Object.freeze({
  required: 'This field is required',
  tooLong: 'Value is too long',
  tooShort: 'Value is too short',
});

const isText = (value) => typeof value === 'string';
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function validateServerPath(path) {
  if (!isText(path) || path.length === 0) return { isValid: false, message: VALIDATION_MESSAGES.required };
  const trimmed = path.trim();
  if (trimmed.length < 3) return { isValid: false, message: VALIDATION_MESSAGES.tooShort };
  if (trimmed.length > 500) return { isValid: false, message: VALIDATION_MESSAGES.tooLong };
  if (/^[a-zA-Z]:[\\/].*\.(exe|app)$/i.test(trimmed)) return { isValid: true, message: 'Valid server path' };
  return {
    isValid: false,
    message: 'Invalid server path format. Must be a valid executable path (e.g., C:\\path\\to\\server.exe)',
  };
}

export function validateTool(tool) {
  if (!isRecord(tool)) return { isValid: false, message: 'Tool must be an object' };
  if (!isText(tool.id) || !tool.id) return { isValid: false, message: 'Tool.id must be a non-empty string' };
  if (!isText(tool.name) || !tool.name) return { isValid: false, message: 'Tool.name must be a non-empty string' };
  if (tool.options !== undefined && !Array.isArray(tool.options)) {
    return { isValid: false, message: 'Tool.options must be an array if provided' };
  }
  return { isValid: true };
}

export function validateAppState(state) {
  if (!isRecord(state)) return { isValid: false, message: 'State must be an object' };
  if (!Array.isArray(state.tabs)) return { isValid: false, message: 'State.tabs must be an array' };
  if (!isText(state.activeTabId)) return { isValid: false, message: 'State.activeTabId must be a string' };
  if (!Array.isArray(state.tools)) return { isValid: false, message: 'State.tools must be an array' };
  return { isValid: true };
}

export function formatMessageTime(time) {
  if (!time) return '';
  try {
    return new Date(time).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', hour12: false });
  } catch {
    return '';
  }
}

export function formatToolName(name) {
  if (!isText(name) || !name) return '';
  return name.split('_').filter(Boolean).map((part) => part[0].toUpperCase() + part.slice(1)).join(' ');
}

export function connectionStatusText(connected, ready) {
  if (!connected) return 'Disconnected';
  return ready ? 'Ready' : 'Connecting...';
}

export function getErrorMessage(error) {
  if (error === undefined || error === null || error === '') return 'Unknown error';
  if (isText(error)) return error;
  if (error.message) return error.message;
  if (error.error?.message) return error.error.message;
  return String(error);
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Quotes are escaped too, so the result is safe inside an attribute value as well.
export function escapeHtml(text) {
  if (!isText(text) || !text) return '';
  return text.replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

export function redactSensitiveFields(record) {
  if (!isRecord(record)) return record;
  const copy = { ...record };
  for (const key of ['password', 'apiKey', 'token']) if (copy[key]) copy[key] = '***';
  return copy;
}

const REDACTIONS = [
  [/api[_-]?key[=:]\s*[^\s,}]*/gi, 'api_key=***'],
  [/password[=:]\s*[^\s,}]*/gi, 'password=***'],
  [/token[=:]\s*[^\s,}]*/gi, 'token=***'],
  [/secret[=:]\s*[^\s,}]*/gi, 'secret=***'],
];

export function redactSensitiveText(value) {
  if (value === undefined || value === null || value === '') return 'Unknown error';
  let text = isText(value) ? value : (value instanceof Error ? String(value.message ?? value) : String(value));
  for (const [pattern, replacement] of REDACTIONS) text = text.replace(pattern, replacement);
  return text;
}
