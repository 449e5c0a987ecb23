// Sends a reply's rating to the hosted feedback deployment as one mutation through its HTTP
// client. The deployment's address is a build setting; without one a submission fails.
import { ConvexHttpClient } from 'convex/browser';

/* global __VELTO_FEEDBACK_URL__ */
export const FEEDBACK_URL = typeof __VELTO_FEEDBACK_URL__ === 'string' ? __VELTO_FEEDBACK_URL__ : '';

const REQUIRED = ['queryId', 'sessionId', 'userId', 'userQuery', 'systemResponse', 'systemPromptVersion',
  'modelVersion', 'toolCallsJson', 'toolsUsedCount', 'responseTimeMs', 'executionSuccess', 'rating', 'selectedTags'];
const OPTIONAL = ['errorDetails', 'userComment', 'activeFileContext', 'detectedCategory'];
const CATEGORY_RULES = [
  [['export'], 'export'],
  [['appearance', 'color'], 'appearance'],
  [['property', 'properties'], 'property'],
  [['dimension'], 'dimension'],
  [['search', 'web'], 'search'],
];

export function _detectCategory(toolCalls) {
  if (!Array.isArray(toolCalls) || toolCalls.length === 0) return undefined;
  const names = toolCalls.map((call) => String(call?.tool_name ?? call?.name ?? '').toLowerCase());
  for (const [words, category] of CATEGORY_RULES) {
    if (names.some((name) => words.some((word) => name.includes(word)))) return category;
  }
  return undefined;
}

/** The deployment's client, or the reason there is none: {client, clientError}. */
export function feedbackClient(url, createClient = (address) => new ConvexHttpClient(address)) {
  if (!url) return { client: null, clientError: null };
  try {
    return { client: createClient(url), clientError: null };
  } catch (error) {
    return { client: null, clientError: error };
  }
}

export class FeedbackService {
  constructor(url = FEEDBACK_URL, { createClient, logger = console } = {}) {
    this.url = url;
    this.logger = logger;
    Object.assign(this, feedbackClient(url, createClient));
    this.logger.log('[FeedbackService] Initialized with Convex URL:', url);
  }

  async createSession(sessionId, userId, systemPromptVersion) {
    this.logger.log('[FeedbackService] Creating/retrieving session', sessionId, userId, systemPromptVersion);
    return { sessionId, existed: false };
  }

  async submitFeedback(record) {
    this.logger.log('[FeedbackService] Submitting feedback', record?.queryId, record?.rating);
    try {
      const missing = REQUIRED.find((name) => record?.[name] === undefined || record?.[name] === null);
      if (missing) throw new Error(`Missing required field: ${missing}`);
      if (record.rating < 1 || record.rating > 5) throw new Error('Rating must be between 1 and 5');
      if (!Array.isArray(record.selectedTags)) throw new Error('selectedTags must be an array');
      if (!this.client) throw this.clientError ?? new Error('No feedback service is configured');
      const args = {};
      for (const name of REQUIRED) args[name] = record[name];
      for (const name of OPTIONAL) {
        if (record[name] !== undefined && record[name] !== null && record[name] !== '') args[name] = record[name];
      }
      const answer = await this.client.mutation('feedback:submitFeedback', args);
      this.logger.log('[FeedbackService] Feedback submitted successfully', answer?.feedbackId);
      return answer;
    } catch (error) {
      this.logger.error('[FeedbackService] Failed to submit feedback:', error);
      throw new Error(`Failed to submit feedback: ${error?.message ?? error}`);
    }
  }
}
