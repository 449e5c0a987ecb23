// The page's one view of the CAD tool server connection. All real work happens in the native
// MCP commands; this keeps the last status read and tells subscribers when it changed.
import { Emitter } from '../lib/shared/Emitter.js';
import { Logger } from '../lib/shared/Logger.js';
import {
  connectionStatusText, formatToolName, getErrorMessage, redactSensitiveFields, redactSensitiveText,
  validateServerPath,
} from '../lib/shared/helpers.js';
import { InvokeResolver } from './invokeResolver.js';
import { ToolClient } from './toolClient.js';
import { DialogsService } from './dialogsService.js';
import { McpStateStore } from './mcpStateStore.js';
import { connectionChanged, initialStatus, normaliseStatus, toolsChanged } from './mcpStatus.js';

const FAILURES = { connection: 'Error in connection callback:', tools: 'Error in tools callback:' };

export class McpManager {
  constructor({ win = globalThis.window, resolver = new InvokeResolver(), stateStore = new McpStateStore(), dialogs } = {}) {
    this.logger = new Logger('mcpManager');
    this.status = { ...initialStatus() };
    delete this.status.last_connected;
    delete this.status.tools_last_updated;
    this.stateStore = stateStore;
    this.currentFile = null;
    this.events = new Emitter({ onError: (error, event) => this.logger.error(FAILURES[event], null, error) });
    this.autoSyncTimer = null;
    this.invoke = null;
    if (!win) {
      this.logger.debug('No window: the tool server manager stays without an invoke function');
      return;
    }
    if (!win.__VELTO_IPC__ && !win.__VELTO__) {
      this.logger.error('The framework environment is missing');
      throw new Error('This application needs the Velto window environment to run');
    }
    const invoke = resolver.resolve(win);
    if (typeof invoke !== 'function') throw new Error('The framework invoke function is not available');
    this.invoke = invoke;
    this.toolClient = new ToolClient(invoke);
    this.dialogsService = new DialogsService(invoke, dialogs);
    this.logger.info('Invoke function validated');
  }

  get isConnected() { return this.status.connected; }
  get isReady() { return this.status.ready; }
  get tools() { return this.status.available_tools.map((name) => ({ name })); }

  #notifyConnection() {
    this.events.emit('connection', {
      isConnected: this.status.connected,
      isReady: this.status.ready,
      serverPath: this.status.server_path,
      currentOperation: this.status.current_operation,
      uptime: this.status.uptime_seconds,
      status: this.getConnectionStatus(),
    });
  }

  #notifyTools() { this.events.emit('tools', this.getToolsList()); }

  #resetFlags() {
    this.status.connected = false;
    this.status.ready = false;
    this.#notifyConnection();
  }

  // The shared road of connectAuto and connect.
  async #connectWith(command, args, logged, texts) {
    this.#resetFlags();
    this.logger.info(`Invoking ${command}`, null, redactSensitiveFields(logged));
    try {
      let answer;
      try {
        answer = await this.invoke(command, args);
      } catch (error) {
        const message = redactSensitiveText(error?.message ?? error);
        console.error(error);
        console.error(message);
        console.error(typeof error);
        throw new Error(texts.rejected + message);
      }
      if (!answer || answer.success !== true) throw new Error(answer?.message || texts.refused);
      this.logger.success(texts.connected);
      this.logger.info('Syncing unified state with backend...');
      // A connect whose status cannot be read leaves the cached flags false: say so instead
      // of answering success that every later tool call would contradict.
      if ((await this.checkStatus()) === null) {
        throw new Error('Connected, but the connection status could not be read');
      }
      this.logger.info(texts.synced);
      return { success: true, message: answer.message };
    } catch (error) {
      const message = getErrorMessage(error);
      this.logger.error(texts.failed, null, message);
      this.#resetFlags();
      throw new Error(message);
    }
  }

  connectAuto(serverArgs = []) {
    return this.#connectWith('mcp_connect_auto', { serverArgs }, { serverArgs }, {
      rejected: 'Backend auto-connection failed: ',
      refused: 'Failed to auto-connect to server',
      connected: 'Auto-connected successfully to MCP server',
      synced: 'Unified state synced',
      failed: 'MCP auto-connection failed:',
    });
  }

  async connect(serverPath, serverArgs = [], username = null, password = null) {
    const check = validateServerPath(serverPath);
    if (!check.isValid) {
      this.logger.error('MCP connection failed:', null, check.message);
      this.#resetFlags();
      throw new Error(check.message);
    }
    const args = { serverPath, serverArgs, username, password };
    return this.#connectWith('mcp_connect', args, args, {
      rejected: 'Backend connection failed: ',
      refused: 'Failed to connect to server',
      connected: 'Connected successfully to MCP server',
      synced: 'Unified state sync completed',
      failed: 'MCP connection failed:',
    });
  }

  async disconnect() {
    // Always asked: the cached flags may lag behind a native connection made meanwhile.
    try {
      await this.invoke('mcp_disconnect');
    } catch (error) {
      throw new Error(getErrorMessage(error));
    }
    this.stopAutoSync();
    this.status = initialStatus();
    this.currentFile = null;
    this.#notifyConnection();
    this.#notifyTools();
    return { success: true, message: 'Disconnected successfully' };
  }

  async checkStatus() {
    let answer;
    try {
      answer = await this.invoke('mcp_get_status');
    } catch (error) {
      this.logger.error('Error checking unified state:', null, error, typeof error, error?.message, error?.stack);
      return null;
    }
    const previous = { ...initialStatus(), ...this.status };
    this.status = normaliseStatus(answer);
    this.stateStore?.setState(this.status);
    if (connectionChanged(previous, this.status)) {
      this.logger.info('Connection status changed - notifying UI components');
      this.#notifyConnection();
    }
    if (toolsChanged(previous, this.status)) {
      this.logger.info('Tools status changed - notifying UI components');
      this.#notifyTools();
    }
    return { ...this.status };
  }

  async refreshTools() {
    const status = await this.checkStatus();
    this.logger.debug('Tools refreshed via unified state sync');
    return status;
  }

  async callTool(name, args = {}) {
    try {
      if (!this.status.connected) throw new Error('Not connected to MCP server');
      return await this.toolClient.callTool(name, args);
    } catch (error) {
      throw new Error(getErrorMessage(error));
    }
  }

  async getTools() {
    if (!this.status.connected) return [];
    try {
      const tools = await this.invoke('mcp_get_tools');
      return Array.isArray(tools) ? tools : [];
    } catch (error) {
      this.logger.error('Failed to get tools:', null, error);
      return [];
    }
  }

  hasToolAvailable(name) { return this.status.available_tools.includes(name); }
  getConnectionStatus() { return connectionStatusText(this.status.connected, this.status.ready); }
  getToolsList() { return this.status.available_tools.map((name) => ({ name, displayName: formatToolName(name) })); }

  onConnectionChange(callback) { return this.events.on('connection', callback); }
  onToolsChange(callback) { return this.events.on('tools', callback); }

  async openFileDialog() {
    try {
      const path = await this.dialogsService.openFileDialog();
      if (!path) return null;
      this.currentFile = path;
      return path;
    } catch (error) {
      throw new Error(getErrorMessage(error));
    }
  }

  async saveFileDialog(defaultPath = null, extension = null) {
    try {
      return (await this.dialogsService.saveFileDialog(defaultPath, extension)) || null;
    } catch (error) {
      this.logger.error('Failed to open save file dialog:', null, error);
      throw new Error(getErrorMessage(error));
    }
  }

  async openFolderDialog(startDirectory = null) {
    try {
      return (await this.dialogsService.openFolderDialog(startDirectory)) || null;
    } catch (error) {
      this.logger.error('Failed to open folder dialog:', null, error);
      throw new Error(getErrorMessage(error));
    }
  }

  setCurrentFile(path) { this.currentFile = path; }
  getCurrentFile() { return this.currentFile; }

  async writeTempFile(content, extension = 'json', prefix = 'harnu') {
    try {
      return await this.dialogsService.writeTempFile(content, extension, prefix);
    } catch (error) {
      this.logger.error('Failed to write temp file:', null, error);
      throw error;
    }
  }

  startAutoSync(intervalMs = 2000) {
    if (this.autoSyncTimer) {
      this.logger.info('Auto-sync already enabled');
      return;
    }
    this.logger.info('Starting automatic state sync every ' + intervalMs + 'ms');
    this.autoSyncTimer = setInterval(() => {
      this.checkStatus().catch((error) => this.logger.error('Error in auto-sync:', null, error));
    }, intervalMs);
  }

  stopAutoSync() {
    if (!this.autoSyncTimer) return;
    this.logger.info('Stopping automatic state sync');
    clearInterval(this.autoSyncTimer);
    this.autoSyncTimer = null;
  }

  cleanup() {
    this.stopAutoSync();
    this.events.clear();
  }
}
