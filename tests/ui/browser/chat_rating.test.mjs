// Rating a chat reply in headless chromium: without a deployment address, signed out, and through
// the real client to the fake deployment. The toasts and the dialog's thanks go by themselves: the
// page's clock is held while they are looked at.
//   node --test chat_rating.test.mjs  (VELTO_PAGE_DIST, VELTO_FEEDBACK_PAGE_DIST: a page built with
//   VELTO_FEEDBACK_URL=http://feedback.velto.test, VELTO_SCREENSHOTS)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { answerOf, emit, expectToastLife, finish, openChat, send, turn } from './chat_fixture.mjs';
import { WAIT, shot, useFeedbackPage, usePage } from './page_harness.mjs';
import { expectTimeline, holdUntilShown, releaseClock } from './page_clock.mjs';

usePage();
// The page built with the feedback address, in a chromium that maps its host to the fake deployment.
const feedbackPage = useFeedbackPage();
const feedbackTarget = feedbackPage.target;

// The dialog thanks for a sent rating, and closes by itself 1.5 s later (its fade takes 300 ms).
const thanked = () => document.querySelector('.feedback-modal-overlay.show .feedback-success') !== null;
const dialogState = () => {
  const overlay = document.querySelector('.feedback-modal-overlay');
  if (!overlay) return 'gone';
  if (!overlay.querySelector('.feedback-success')) return 'asking';
  return overlay.classList.contains('show') ? 'thanks' : 'closing';
};
const THANKS = [[0, 'thanks'], [1500, 'closing'], [1800, 'gone']];

describe('rating', () => {
  async function rate(page, { stars, tags = [], comment = '' }) {
    await page.click('.rate-reply-btn >> nth=-1');
    await page.locator('.feedback-modal-overlay.show').waitFor(WAIT);
    await page.click(`.rating-star[data-rating="${stars}"]`);
    for (const tag of tags) await page.click(`.feedback-tag[data-tag-id="${tag}"]`);
    await page.click('.feedback-btn-primary:has-text("Next")');
    if (comment) await page.fill('.feedback-comment-textarea', comment);
    await page.click('.feedback-submit-btn');
  }

  it('without a deployment address the submission shows the failure view; Try Again keeps the conversation', async () => {
    const { page } = await openChat();
    await turn(page, 'q', 'answer');
    await rate(page, { stars: 2, tags: ['slow_response'] });
    await page.locator('.feedback-error').waitFor(WAIT);
    assert.match(await page.locator('.feedback-error h3').textContent(), /Failed to submit feedback/);
    assert.match(await page.locator('.feedback-error-text').textContent(), /^Failed to submit feedback: /);
    await shot(page, 'chat-rating-failed.png');
    await page.click('.feedback-retry-btn');
    await page.locator('.feedback-error').waitFor(WAIT);
    assert.equal(await page.locator('.user-message').count(), 1);
    assert.equal(await page.evaluate(() => window.app.isInitialized), true);
    await page.close();
  });

  it('signed out: a toast and no dialog', async () => {
    const { page } = await openChat({ clock: true });
    await turn(page, 'q', 'answer');
    await page.evaluate(() => window.app.stateManager.setAuthState({ isAuthenticated: false, authType: 'none', user: null, features: 'none' }));
    const toast = '#toast-container .toast.error';
    const shownAt = await holdUntilShown(page, (css) => document.querySelector(css) !== null, toast, () => page.click('.rate-reply-btn'));
    assert.equal(await page.locator(toast).textContent(), 'Please sign in to submit feedback');
    assert.equal(await page.locator('.feedback-modal-overlay').count(), 0);
    await expectToastLife(page, toast, shownAt);
    await page.close();
  });

  it('through the real client to the fake deployment: the record, its JSON types, no empty comment, tags kept over Back', {
    skip: !process.env.VELTO_FEEDBACK_PAGE_DIST && 'no page built with a feedback address',
  }, async () => {
    const feedback = feedbackPage.fake;
    const { page, logs } = await openChat({ target: feedbackTarget, clock: true });
    await send(page, 'export it');
    await emit(page, 'chat-stream', { type: 'tool_call', tool_name: 'cad_ExportToFormat', tool_call_id: 'x1' });
    await emit(page, 'chat-stream', { type: 'tool_result', tool_call_id: 'x1', result: 'ok' });
    await finish(page, answerOf('Exported.'));
    await page.locator('.rate-reply-btn').waitFor(WAIT);
    await page.click('.rate-reply-btn');
    await page.click('.rating-star[data-rating="1"]');
    await page.click('.feedback-tag[data-tag-id="wrong_tools"]');
    await page.click('.feedback-btn-secondary:has-text("Back")');
    await page.click('.rating-star[data-rating="5"]');
    await page.click('.feedback-tag[data-tag-id="helpful"]');
    await page.click('.feedback-btn-primary:has-text("Next")');
    await shot(page, 'chat-rating-comment.png');
    const thanksAt = await holdUntilShown(page, thanked, null, () => page.click('.feedback-submit-btn'));
    await page.locator('#toast-container .toast.success:has-text("Thank you for your feedback!")').waitFor(WAIT);
    assert.equal(feedback.calls.length, 1, logs.join('\n'));
    const [call] = feedback.calls;
    assert.equal(call.path, 'feedback:submitFeedback');
    assert.equal(call.args.rating, 5);
    assert.deepEqual(call.args.selectedTags, ['wrong_tools', 'helpful']);
    assert.equal(call.args.detectedCategory, 'export');
    assert.equal(call.args.userId, 'user-7');
    assert.equal(call.args.userQuery, 'export it');
    assert.equal(call.args.systemResponse, 'Exported.');
    assert.equal(call.args.toolsUsedCount, 1);
    assert.deepEqual(JSON.parse(call.args.toolCallsJson), [{ id: 'x1', name: 'cad_ExportToFormat', status: 'completed', result: 'ok' }]);
    assert.equal('userComment' in call.args, false);
    assert.deepEqual(call.types, {
      queryId: 'string', sessionId: 'string', userId: 'string', userQuery: 'string', systemResponse: 'string',
      systemPromptVersion: 'string', modelVersion: 'string', toolCallsJson: 'string', toolsUsedCount: 'number',
      responseTimeMs: 'number', executionSuccess: 'boolean', rating: 'number', selectedTags: 'array',
      detectedCategory: 'string',
    });
    await expectTimeline(page, thanksAt, dialogState, null, THANKS);
    await releaseClock(page);

    // The deployment refuses: the failure view; trying again sends the same record once more.
    feedback.mode = 'error';
    await rate(page, { stars: 3, tags: ['mostly_correct'], comment: 'a'.repeat(600) });
    await page.locator('.feedback-error').waitFor(WAIT);
    assert.equal(await page.locator('.feedback-error-text').textContent(), 'Failed to submit feedback: Feedback store unavailable');
    await shot(page, 'chat-rating-error.png');
    feedback.mode = 'success';
    const againAt = await holdUntilShown(page, thanked, null, () => page.click('.feedback-retry-btn'));
    assert.equal(feedback.calls.length, 3);
    assert.deepEqual(feedback.calls[2].args, feedback.calls[1].args);
    assert.equal(feedback.calls[1].args.userComment.length, 500);
    assert.equal(await page.locator('.user-message').count(), 1);
    await expectTimeline(page, againAt, dialogState, null, THANKS);
    await page.close();
  });
});
