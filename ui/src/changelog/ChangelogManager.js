// The page's in-memory record of every property value the user changed, for this run only.
import { Logger } from '../lib/shared/Logger.js';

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
    this.subscribers = new Map();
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

  subscribe(event, fn) {
    if (!this.subscribers.has(event)) this.subscribers.set(event, new Set());
    this.subscribers.get(event).add(fn);
    return () => this.subscribers.get(event)?.delete(fn);
  }

  cleanup() { this.subscribers.clear(); }

  #notify(event, payload) {
    for (const fn of [...(this.subscribers.get(event) ?? [])]) {
      try {
        fn(payload);
      } catch (error) {
        this.logger.error(`Error in changelog subscriber for ${event}`, null, error);
      }
    }
  }
}

export const changelogManager = new ChangelogManager();
