// Page-wide mirror of every tool server status the manager reads.
import { appLogger } from '../lib/shared/Logger.js';
import { connectionChanged, initialStatus, notifyAll, toolsChanged } from './mcpStatus.js';

export class McpStateStore {
  constructor() {
    this.state = initialStatus();
    this.connectionSubscribers = new Set();
    this.toolsSubscribers = new Set();
  }

  getState() {
    return { ...this.state };
  }

  setState(partial) {
    const previous = this.state;
    this.state = { ...previous, ...partial };
    if (connectionChanged(previous, this.state)) {
      notifyAll(this.connectionSubscribers, this.getState(), (e) => appLogger.error('Connection callback error:', null, e));
    }
    if (toolsChanged(previous, this.state)) {
      notifyAll(this.toolsSubscribers, this.getState(), (e) => appLogger.error('Tools callback error:', null, e));
    }
  }

  onConnectionChange(callback) {
    this.connectionSubscribers.add(callback);
    return () => this.connectionSubscribers.delete(callback);
  }

  onToolsChange(callback) {
    this.toolsSubscribers.add(callback);
    return () => this.toolsSubscribers.delete(callback);
  }
}

export const mcpStateStore = new McpStateStore();
