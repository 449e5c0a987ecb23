// The page's half of a chat turn: the list of entries, one turn at a time through
// chat_send_message, the reply text and tool progress from the turn's two event streams, and a
// snapshot to the one change handler after every change.
import { invoke } from '../lib/framework/core.js';
import { listen } from '../lib/framework/event.js';
import { Disposables } from '../lib/shared/Disposables.js';
import { appLogger } from '../lib/shared/Logger.js';
import { createAzureApiService } from './azureApiService.js';
import { makeId } from '../lib/shared/ids.js';

export const DEFAULT_MAX_ITERATIONS = 15;
export const USAGE_DEFAULTS = Object.freeze({
  userId: 'unknown', tokensUsed: 0, tokenLimit: 100000, remainingTokens: 100000, usagePercentage: 0,
});

const PREFIX = '[AzureConversationService] ';

// An outcome for a call the turn never announced changes nothing (it is still notified).
function settleCall(reply, id, outcome) {
  const call = reply.toolCalls.find((c) => c.id === id);
  if (call) Object.assign(call, outcome);
}

export class AzureConversationService {
  constructor({ call = invoke, subscribe = listen, usage = createAzureApiService(), logger = appLogger } = {}) {
    this.call = call;
    this.subscribe = subscribe;
    this.usage = usage;
    this.logger = logger;
    this.messages = [];
    this.isLoading = false;
    this.onChange = null;
    this.usageStats = null;
    this.sessionId = null;
    this.turnListeners = new Disposables({ onError: (error) => this.logger.warn(`${PREFIX}Listener removal failed`, null, error) });
  }

  setSessionId(id) { this.sessionId = id; }
  setChangeHandler(handler) { this.onChange = handler; }

  getState() {
    return { messages: [...this.messages], isLoading: this.isLoading, usageStats: this.usageStats };
  }

  async initialize() {
    this.logger.debug(`${PREFIX}Initialize called (no-op)`);
  }

  notify() {
    if (!this.onChange) return;
    try {
      this.onChange(this.getState());
    } catch (error) {
      this.logger.error(`${PREFIX}Change handler error`, null, error);
    }
  }

  async sendMessage(text, options = {}) {
    const message = String(text ?? '').trim();
    if (!message) {
      this.logger.warn(`${PREFIX}Empty message`);
      return;
    }
    const queryId = makeId('query');
    const startTime = Date.now();
    this.logger.info(`${PREFIX}Sending message (${message.length} chars)`);
    this.messages.push({ role: 'user', content: message, timestamp: new Date() });
    this.notify();
    const reply = {
      role: 'assistant', content: '', timestamp: new Date(), isStreaming: true, queryId,
      sessionId: this.sessionId, userQuery: message, startTime, toolCalls: [],
    };
    this.messages.push(reply);
    this.notify();
    this.isLoading = true;
    this.notify();
    try {
      // Both subscriptions stand before the command runs, so no early event is lost.
      await this.#listenToTurn(reply);
      const answer = await this.call('chat_send_message', {
        message,
        userId: this.sessionId || 'default_user',
        maxIterations: options.maxIterations || DEFAULT_MAX_ITERATIONS,
      });
      this.logger.info(`${PREFIX}Chat completed`, null, answer?.iterations, answer?.tokens?.total_tokens);
      const endTime = Date.now();
      Object.assign(reply, {
        isStreaming: false, content: answer?.content ?? '', tokens: answer?.tokens, endTime,
        responseTimeMs: endTime - startTime, iterations: answer?.iterations,
      });
      delete reply.thinkingPhrase;
      this.notify();
      // The input comes back before the usage read, which may take long or never answer.
      this.isLoading = false;
      this.notify();
      await this.updateUsageStats();
    } catch (error) {
      this.logger.error(`${PREFIX}Chat failed`, null, error);
      const cause = error && typeof error === 'object' && 'message' in error ? error.message : error;
      this.messages.push({ role: 'assistant', content: `Error: ${cause}`, timestamp: new Date(), error: true });
      this.isLoading = false;
      this.notify();
    } finally {
      this.turnListeners.dispose();
    }
  }

  async #listenToTurn(reply) {
    const chunks = this.subscribe('azure-chat-stream-chunk', (event) => {
      reply.content += typeof event.payload === 'string' ? event.payload : String(event.payload ?? '');
      this.notify();
    });
    const progress = this.subscribe('chat-stream', (event) => this.#onProgress(reply, event.payload ?? {}));
    const settled = await Promise.allSettled([chunks, progress]);
    for (const result of settled) if (result.status === 'fulfilled') this.turnListeners.add(result.value);
    const failed = settled.find((result) => result.status === 'rejected');
    if (failed) throw failed.reason;
  }

  #onProgress(reply, payload) {
    switch (payload.type) {
      case 'tool_call':
        reply.toolCalls.push({ id: payload.tool_call_id, name: payload.tool_name, status: 'executing' });
        this.logger.info(`${PREFIX}Tool executing: ${payload.tool_name}`);
        this.notify();
        break;
      case 'tool_result':
        settleCall(reply, payload.tool_call_id, { status: 'completed', result: payload.result });
        this.logger.info(`${PREFIX}Tool completed: ${payload.tool_call_id}`);
        this.notify();
        break;
      case 'tool_error':
        settleCall(reply, payload.tool_call_id, { status: 'error', error: payload.error });
        this.logger.error(`${PREFIX}Tool failed: ${payload.tool_call_id}`, null, payload.error);
        this.notify();
        break;
      case 'done':
        this.logger.info(`${PREFIX}Chat stream completed`);
        break;
      default:
        break;
    }
  }

  async updateUsageStats() {
    let stats;
    try {
      stats = await this.usage.getUsageStats();
    } catch {
      this.logger.debug(`${PREFIX}Stats not available`);
      stats = { ...USAGE_DEFAULTS };
    }
    this.usageStats = stats;
    try {
      if (this.onChange) this.onChange(this.getState());
    } catch (error) {
      this.logger.error(`${PREFIX}Failed to update stats`, null, error);
    }
  }
}
