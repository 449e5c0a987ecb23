// The page's in-memory record of every property value the user changed, for this run only.
import { Emitter } from '../lib/shared/Emitter.js';
import { Logger } from '../lib/shared/Logger.js';

export const CSV_COLUMNS = ['Change ID', 'Date/Time', 'Session ID', 'User', 'Part Name', 'Part Path', 'Change Type',
  'Property', 'Old Value', 'New Value', 'Description', 'Tool Used', 'Severity', 'Category'];
const CSV_FIELDS = ['id', 'timestamp', 'sessionId', 'user', 'partName', 'partPath', 'changeType', 'property', 'oldValue',
  'newValue', 'description', 'tool', 'severity', 'category'];
const PLAIN_NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
// A spreadsheet runs a cell that starts like this as a formula.
const FORMULA_START = /^[=+\-@\t\r]/;

/** One CSV cell: "" for an absent value; quoted when it holds a comma, quote or line break. */
export function csvCell(value) {
  if (value === undefined || value === null) return '""';
  let text = String(value);
  let quote = /[",\r\n]/.test(text);
  if (FORMULA_START.test(text) && !PLAIN_NUMBER.test(text)) {
    text = `'${text}`;
    quote = true;
  }
  return quote ? `"${text.replace(/"/g, '""')}"` : text;
}

// The browser's own local date-and-time text (the fields toLocaleString gives). One formatter
// serves the page: making one costs far more than formatting, and the first one made in a page
// loads the locale's data, so it is made while the page is idle rather than when the table opens.
const DATE_TIME = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' };
let sharedFormat = null;
export const localDateTimeFormat = () => (sharedFormat ??= new Intl.DateTimeFormat(undefined, DATE_TIME));
export function localDateTime(timestamp, format = localDateTimeFormat()) {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? 'Invalid Date' : format.format(date);
}

const random36 = (length) => Math.random().toString(36).slice(2, 2 + length).padEnd(length, '0');

// Defaults apply to absent, null and empty-text fields only: a 0 or false is a real value.
const given = (value) => value !== undefined && value !== null && value !== '';
const or = (value, fallback) => (given(value) ? value : fallback);

export class ChangelogManager {
  constructor() {
    this.logger = new Logger('ChangelogManager');
    this.changes = [];
    this.isRecording = true;
    this.sessionId = `session_${Date.now()}_${random36(9)}`;
    this.events = new Emitter({
      onError: (error, event) => this.logger.error(`Error in changelog subscriber for ${event}`, null, error),
    });
  }

  recordChange(fields = {}) {
    if (!this.isRecording) return undefined;
    const record = {
      id: `change_${Date.now()}_${random36(6)}`,
      timestamp: new Date().toISOString(),
      sessionId: this.sessionId,
      user: or(fields.user, 'Unknown User'),
      partName: or(fields.partName, 'Unknown Part'),
      partPath: or(fields.partPath, ''),
      changeType: or(fields.changeType, 'Unknown'),
      property: or(fields.property, ''),
      oldValue: or(fields.oldValue, ''),
      newValue: or(fields.newValue, ''),
      description: or(fields.description, ''),
      tool: or(fields.tool, 'Manual'),
    };
    if (given(fields.severity)) record.severity = fields.severity;
    this.changes.push(record);
    this.#notify('changeRecorded', record);
    return record;
  }

  getAllChanges() { return [...this.changes]; }

  updateChange(id, fields = {}) {
    const index = this.changes.findIndex((change) => change.id === id);
    if (index < 0) {
      this.logger.warn(`Change not found for update: ${id}`);
      return undefined;
    }
    const updated = { ...this.changes[index], ...fields };
    this.changes[index] = updated;
    this.#notify('changeUpdated', updated);
    return updated;
  }

  updateDescription(id, text) { return this.updateChange(id, { description: text || '' }); }

  getFilteredChanges(filters = {}) {
    const { partName, changeType, severity, category, sessionId, dateFrom, dateTo } = filters;
    const from = dateFrom ? new Date(dateFrom).getTime() : null;
    const to = dateTo ? new Date(dateTo).getTime() : null;
    const needle = partName ? String(partName).toLowerCase() : '';
    return this.changes.filter((change) => {
      if (needle && !String(change.partName ?? '').toLowerCase().includes(needle)) return false;
      if (changeType && change.changeType !== changeType) return false;
      if (severity && change.severity !== severity) return false;
      if (category && change.category !== category) return false;
      if (sessionId && change.sessionId !== sessionId) return false;
      const at = new Date(change.timestamp).getTime();
      if (from !== null && at < from) return false;
      if (to !== null && at > to) return false;
      return true;
    }).reverse();
  }

  exportToCSV(changes = this.changes) {
    if (!changes.length) return 'No changes to export';
    const lines = [CSV_COLUMNS.join(',')];
    const format = localDateTimeFormat();
    for (const change of changes) {
      lines.push(CSV_FIELDS.map((field) => csvCell(field === 'timestamp' ? localDateTime(change.timestamp, format) : change[field]))
        .join(','));
    }
    return lines.join('\n');
  }

  getSummary() {
    const count = (field) => {
      const counts = {};
      for (const change of this.changes) {
        const value = change[field];
        if (value === undefined || value === null) continue;
        counts[value] = (counts[value] ?? 0) + 1;
      }
      return counts;
    };
    const times = this.changes.map((change) => change.timestamp).sort((a, b) => new Date(a) - new Date(b));
    return {
      totalChanges: this.changes.length,
      changeTypes: count('changeType'), severities: count('severity'), categories: count('category'),
      parts: count('partName'), tools: count('tool'), sessions: count('sessionId'),
      dateRange: times.length ? { earliest: times[0], latest: times.at(-1) } : undefined,
    };
  }

  clearChanges() {
    const count = this.changes.length;
    this.changes = [];
    this.logger.info(`Cleared ${count} changes from changelog`);
    this.#notify('changesCleared', count);
  }

  setRecording(flag) {
    this.isRecording = !!flag;
    this.#notify('recordingChanged', this.isRecording);
  }

  subscribe(event, fn) { return this.events.on(event, fn); }

  cleanup() { this.events.clear(); }

  #notify(event, payload) { this.events.emit(event, payload); }
}
globalThis.requestIdleCallback?.(() => localDateTimeFormat());
