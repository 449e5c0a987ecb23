// The chat view: the welcome state with greeting and input, then the conversation, driven by
// the conversation service's change notifications.
import { Disposables } from '../lib/shared/Disposables.js';
import { Logger } from '../lib/shared/Logger.js';
import { openInBrowser } from '../services/desktop.js';
import { el } from '../lib/shared/el.js';
import { AzureConversationService } from '../services/azureConversationService.js';
import { Composer } from './Composer.js';
import { MessageStateManager } from './MessageStateManager.js';
import { MetaBalls } from './MetaBalls.js';
import { RenderManager } from './RenderManager.js';
import { ScrollManager } from './ScrollManager.js';
import { ToolsManager } from './ToolsManager.js';
import { Timers } from './Timers.js';
import { FeedbackModal } from './feedback/FeedbackModal.js';
import { FeedbackService, _detectCategory } from './feedback/FeedbackService.js';
import { buildGreeting, showGreeting } from './greeting.js';
import { makeId } from '../lib/shared/ids.js';
import { MarkdownRenderer } from './rendering/MarkdownRenderer.js';
import { isAllowedLink } from './rendering/sanitize.js';

export const SYSTEM_PROMPT_VERSION = 'V2';
const TOAST_SHOW_MS = 100;
const TOAST_LIFE_MS = 4000;
const TOAST_FADE_MS = 300;

MarkdownRenderer.initialize();

export class AssistantInterface {
  constructor({ mcpManager = null, container = null, stateManager = null, service = null,
    feedbackService = null,
    openLink = openInBrowser } = {}) {
    this.logger = new Logger('assistantInterface');
    this.mcpManager = mcpManager;
    this.stateManager = stateManager;
    this.container = container;
    this.messagesContainer = null;
    this.messages = [];
    this.isLoading = false;
    this.sessionId = null;
    this.systemPromptVersion = SYSTEM_PROMPT_VERSION;
    this.enabledTools = new Set();
    this.renderManager = new RenderManager();
    this.scrollManager = new ScrollManager();
    this.messageStateManager = new MessageStateManager(this.renderManager, this.scrollManager);
    this.composer = new Composer(() => this.handleSend());
    this.toolsManager = new ToolsManager();
    this.metaBalls = null;
    this.feedbackService = feedbackService ?? new FeedbackService();
    this.feedbackModal = new FeedbackModal(this.feedbackService);
    this.azureController = service ?? new AzureConversationService();
    this.openLink = openLink;
    this.listeners = new Disposables();
    this.timers = new Timers();
    this.initialized = false;
  }

  async init() {
    if (this.initialized) {
      this.logger.info('[AssistantInterface] Already initialized');
      return;
    }
    this.container ??= document.getElementById('assistant-interface');
    if (!this.container) {
      this.logger.error('[AssistantInterface] Container not found');
      return;
    }
    this.azureController.setChangeHandler((state) => this.onConversationChange(state));
    await this.azureController.initialize();
    await this.#autoEnableTools();
    this.#render();
    this.#attachListeners();
    await this.#autoEnableTools();
    await this.#startFeedbackSession();
    this.initialized = true;
  }

  #authState() {
    return this.stateManager?.getAuthState?.() ?? null;
  }

  #userId() {
    const auth = this.#authState();
    return auth?.isAuthenticated ? auth.user?.id ?? null : null;
  }

  async #autoEnableTools() {
    try {
      if (this.enabledTools.size > 0 || !this.mcpManager?.isConnected) return;
      const tools = (await this.mcpManager.getTools?.()) ?? this.mcpManager.tools ?? [];
      if (!tools.length) return;
      for (const tool of tools) this.enabledTools.add(tool.name ?? tool);
      const count = tools.length;
      this.showToast(`Enabled ${count} MCP tool${count === 1 ? '' : 's'}`, 'success');
    } catch (error) {
      this.logger.warn('[AssistantInterface] Failed to auto-enable MCP tools:', null, error);
    }
  }

  async #startFeedbackSession() {
    try {
      this.sessionId = makeId('session');
      this.logger.info('[AssistantInterface] Feedback session:', null, this.sessionId);
      this.azureController.setSessionId(this.sessionId);
      const userId = this.#userId();
      if (!userId) {
        this.logger.warn('[AssistantInterface] User not authenticated, skipping session creation');
        return;
      }
      await this.feedbackService.createSession(this.sessionId, userId, this.systemPromptVersion);
      this.logger.info('[AssistantInterface] Feedback session initialized');
    } catch (error) {
      this.logger.error('[AssistantInterface] Failed to initialize feedback session:', null, error);
    }
  }

  #render() {
    const hasEntries = this.messages.length > 0;
    this.container.replaceChildren(this.renderManager.renderView('', hasEntries));
    this.messagesContainer = null;
    this.messageStateManager.setMessagesContainer(null);
    if (hasEntries) {
      const area = document.getElementById('pavin-messages-area');
      this.#adoptArea(area);
      this.messageStateManager.renderAll();
    } else {
      this.showGreeting();
    }
  }

  getGreeting() {
    return buildGreeting(this.#authState());
  }

  showGreeting() {
    showGreeting(document.getElementById('greeting-text'), this.getGreeting());
  }

  #detachListeners() {
    this.composer.detach();
    this.listeners.dispose();
    this.metaBalls?.destroy();
    this.metaBalls = null;
  }

  #attachListeners() {
    this.#detachListeners();
    const balls = document.getElementById('metaballs-container');
    if (balls) this.metaBalls = new MetaBalls(balls, { ballCount: 5, size: 25 });
    this.composer.attach();
    const toolsButton = document.getElementById('pavin-tools-btn-input');
    const panel = document.getElementById('pavin-tools-dropdown');
    if (toolsButton && panel) {
      this.listeners.listen(toolsButton, 'click', (event) => {
        event.stopPropagation();
        const opened = panel.classList.toggle('active');
        if (opened) this.toolsManager.populateToolsDropdown();
      });
      this.listeners.listen(document, 'click', (event) => {
        if (!toolsButton.contains(event.target) && !panel.contains(event.target)) panel.classList.remove('active');
      });
    }
    const area = document.getElementById('pavin-messages-area');
    if (area) {
      this.listeners.listen(area, 'click', (event) => this.handleFeedbackClick(event));
      this.listeners.listen(area, 'click', (event) => this.handleLinkClick(event));
    }
  }

  // Links of replies open in the system browser (mail addresses too), never inside the
  // application's window; the page-wide link handler does not see them a second time.
  handleLinkClick(event) {
    const link = event.target?.closest?.('.message-content a');
    if (!link) return;
    event.preventDefault();
    event.stopPropagation();
    const href = link.getAttribute('href');
    if (!href || !isAllowedLink(href)) return;
    Promise.resolve(this.openLink(link.href)).catch((error) => {
      this.logger.error('[AssistantInterface] Failed to open link:', null, error);
    });
  }

  async handleSend() {
    const input = document.getElementById('assistant-input');
    const text = input?.value.trim();
    if (!text) return;
    input.value = '';
    this.composer.update(input);
    await this.azureController.sendMessage(text);
  }

  onConversationChange(state) {
    if (state.messages) {
      const wasEmpty = this.messages.length === 0;
      this.messages = state.messages;
      this.renderManager.setMessages(this.messages);
      this.messageStateManager.setMessages(this.messages);
      if (wasEmpty && this.messages.length > 0) this.transitionFromWelcomeToChatMode();
      else this.messageStateManager.scheduleUpdate();
    }
    if ('isLoading' in state) this.setLoading(state.isLoading);
  }

  addMessage(record) {
    const wasEmpty = this.messages.length === 0;
    this.messages = [...this.messages, record];
    this.renderManager.setMessages(this.messages);
    this.messageStateManager.setMessages(this.messages);
    if (wasEmpty) this.transitionFromWelcomeToChatMode();
    else this.messageStateManager.update();
    this.scrollManager.scrollToBottom(true);
  }

  #adoptArea(area) {
    this.messagesContainer = area;
    this.scrollManager.setMessagesContainer(area);
    this.messageStateManager.setMessagesContainer(area);
  }

  transitionFromWelcomeToChatMode() {
    const input = document.getElementById('assistant-input');
    const hadFocus = !!input && document.activeElement === input;
    if (hadFocus) input.blur();
    this.metaBalls?.destroy();
    this.metaBalls = null;
    const container = this.container.querySelector('.pavin-chat-container');
    const area = document.getElementById('pavin-messages-area');
    const section = this.container.querySelector('.pavin-input-section');
    const welcome = this.container.querySelector('.pavin-welcome-state');
    if (!container || !area || !welcome) {
      this.logger.warn('[AssistantInterface] Transition elements not found, using fallback');
      this.#render();
      this.#attachListeners();
      return;
    }
    const frozen = [container, area, section].filter(Boolean);
    const transitions = frozen.map((element) => element.style.transition);
    const height = Math.max(0, container.getBoundingClientRect().height - (section?.getBoundingClientRect().height ?? 0));
    area.style.height = `${height}px`;
    area.style.flex = '0 0 auto';
    for (const element of frozen) element.style.transition = 'none';
    container.classList.replace('welcome-mode', 'chat-mode');
    Object.assign(area.style, { overflowY: 'auto', padding: '30px', display: 'flex', flexDirection: 'column', gap: '15px' });
    this.#adoptArea(area);
    this.messageStateManager.renderAll();
    this.scrollManager.initScrollBehavior();
    area.style.opacity = '0';
    area.style.transform = 'translateY(20px)';
    welcome.remove();
    let unfrozen = false;
    const unfreeze = () => {
      if (unfrozen) return;
      unfrozen = true;
      area.style.height = '';
      area.style.flex = '1 1 auto';
      frozen.forEach((element, i) => { element.style.transition = transitions[i]; });
    };
    this.timers.later(() => {
      area.style.transition = 'opacity 0.6s ease-out, transform 0.6s ease-out';
      area.style.opacity = '1';
      area.style.transform = 'translateY(0)';
      this.timers.later(() => {
        this.scrollManager.scrollToBottom(true);
        const box = document.getElementById('assistant-input');
        if (hadFocus && box) box.focus({ preventScroll: true });
        unfreeze();
      }, 100);
      this.timers.later(unfreeze, 2000);
    }, 50);
  }

  setLoading(loading) {
    const was = this.isLoading;
    this.isLoading = !!loading;
    const send = document.getElementById('assistant-send-btn');
    const input = document.getElementById('assistant-input');
    if (send) {
      send.disabled = this.isLoading;
      const busy = !!send.querySelector('.pavin-spinner');
      if (this.isLoading && !busy) send.replaceChildren(el('div', { className: 'pavin-spinner' }));
      if (!this.isLoading && (busy || !send.firstChild)) send.replaceChildren(el('i', { className: 'fas fa-paper-plane', 'aria-hidden': 'true' }));
    }
    if (input) input.disabled = this.isLoading;
    if (was && !this.isLoading) {
      this.timers.later(() => {
        const box = document.getElementById('assistant-input');
        if (box?.isConnected) box.focus();
      }, 50);
    }
  }

  showToast(text, type = 'info') {
    const toast = el('div', { className: `toast ${type}` }, String(text));
    (document.getElementById('toast-container') ?? document.body).append(toast);
    setTimeout(() => toast.classList.add('show'), TOAST_SHOW_MS);
    setTimeout(() => {
      toast.classList.remove('show');
      setTimeout(() => toast.remove(), TOAST_FADE_MS);
    }, TOAST_LIFE_MS);
  }

  showError(text) {
    console.error('Assistant Interface Error:', text);
    this.showToast(text, 'error');
  }

  interactionDataOf(record) {
    const toolCalls = Array.isArray(record.toolCalls) ? record.toolCalls : [];
    const data = {
      queryId: record.queryId,
      sessionId: record.sessionId ?? this.sessionId,
      userId: this.#userId(),
      userQuery: record.userQuery ?? '',
      systemResponse: record.content ?? '',
      systemPromptVersion: this.systemPromptVersion,
      modelVersion: 'unknown',
      toolCallsJson: JSON.stringify(toolCalls),
      toolsUsedCount: toolCalls.length,
      responseTimeMs: record.responseTimeMs ?? 0,
      executionSuccess: true,
    };
    const category = _detectCategory(toolCalls);
    if (category) data.detectedCategory = category;
    return data;
  }

  handleFeedbackClick(event) {
    const button = event.target?.closest?.('.rate-reply-btn');
    if (!button) return;
    event.preventDefault();
    event.stopPropagation();
    const queryId = button.getAttribute('data-query-id');
    if (!queryId) {
      this.logger.error('[AssistantInterface] No queryId found on feedback button');
      return;
    }
    const record = this.messages.find((m) => m.queryId === queryId);
    if (!record) {
      this.logger.error('[AssistantInterface] Message not found for queryId:', null, queryId);
      return;
    }
    if (!this.#userId()) {
      this.showToast('Please sign in to submit feedback', 'error');
      return;
    }
    this.feedbackModal.show(this.interactionDataOf(record), () => {
      this.logger.info('[AssistantInterface] Feedback submitted');
      this.showToast('Thank you for your feedback!', 'success');
    }, () => {});
  }

  cleanup() {
    this.#detachListeners();
    this.messageStateManager.cleanup();
    this.scrollManager.detach();
    this.timers.clear();
  }
}
