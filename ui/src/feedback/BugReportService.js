// Sends a bug report, feature request or question to the hosted feedback deployment as one
// mutation through its HTTP client. Without a deployment address every submission fails.
import { FEEDBACK_URL, feedbackClient } from '../chat/feedback/FeedbackService.js';

export const CATEGORIES = ['bug-report', 'feature-request', 'general-inquiry'];
export const MESSAGES = Object.freeze({
  name: 'Name must be between 1-100 characters',
  email: 'Please enter a valid email address',
  category: 'Category is required',
  description: 'Description must be between 10-2000 characters',
});
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const nameIsValid = (name) => typeof name === 'string' && name.length >= 1 && name.length <= 100;
export const emailIsValid = (email) => typeof email === 'string' && EMAIL.test(email);
export const descriptionIsValid = (text) => typeof text === 'string' && text.length >= 10 && text.length <= 2000;

export class BugReportService {
  constructor(url = FEEDBACK_URL, { createClient, logger = console } = {}) {
    this.url = url;
    this.logger = logger;
    Object.assign(this, feedbackClient(url, createClient));
    this.logger.log('[BugReportService] Initialized with Convex URL:', url);
  }

  getConvexClient() { return this.client; }

  async submitBugReport(report) {
    try {
      this.logger.log('[BugReportService] Submitting bug report', report?.category, report?.email);
      const { name, email, category, description } = report ?? {};
      if (!nameIsValid(name)) throw new Error(MESSAGES.name);
      if (!emailIsValid(email)) throw new Error(MESSAGES.email);
      if (!CATEGORIES.includes(category)) throw new Error(MESSAGES.category);
      if (!descriptionIsValid(description)) throw new Error(MESSAGES.description);
      if (!this.client) throw this.clientError ?? new Error('No feedback service is configured');
      const reportId = await this.client.mutation('featureRequests:create', { name, email, category, description });
      return { reportId, success: true };
    } catch (error) {
      this.logger.error('[BugReportService] Failed to submit bug report:', error);
      throw new Error(`Failed to submit bug report: ${error?.message ?? error}`);
    }
  }
}
