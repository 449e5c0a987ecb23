// Page-wide mirror of every tool server status the manager reads.
import { Emitter } from '../lib/shared/Emitter.js';
import { appLogger } from '../lib/shared/Logger.js';
import { connectionChanged, initialStatus, toolsChanged } from './mcpStatus.js';

const FAILURES = { connection: 'Connection callback error:', tools: 'Tools callback error:' };

export class McpStateStore {
  constructor() {
    this.state = initialStatus();
    this.events = new Emitter({ onError: (error, event) => appLogger.error(FAILURES[event], null, error) });
  }

  getState() {
    return { ...this.state };
  }

  setState(partial) {
    const previous = this.state;
    this.state = { ...previous, ...partial };
    if (connectionChanged(previous, this.state)) this.events.emit('connection', this.getState());
    if (toolsChanged(previous, this.state)) this.events.emit('tools', this.getState());
  }

  onConnectionChange(callback) { return this.events.on('connection', callback); }
  onToolsChange(callback) { return this.events.on('tools', callback); }
}
