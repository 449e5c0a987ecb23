// The feedback form behind the sidebar's Bug Report button in headless chromium: the page built
// with a feedback address reaches the fake deployment through the real client (success and
// error answers), the shipped page without an address fails with the form's alert.
//   node --test bug_report.test.mjs   (VELTO_PAGE_DIST, VELTO_FEEDBACK_PAGE_DIST, VELTO_SCREENSHOTS)
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { hangBound } from '../../support/timing.mjs';
import { WAIT, openPage, shot, signedIn, useFeedbackPage, usePage } from './page_harness.mjs';

usePage();
const feedbackPage = useFeedbackPage();
const feedbackTarget = feedbackPage.target;
before(() => {
  assert.ok(process.env.VELTO_FEEDBACK_PAGE_DIST, 'VELTO_FEEDBACK_PAGE_DIST names the page built with a feedback address');
});

const TABLE = `{ mcp_connect_auto: { success: false, message: 'no server' }, mcp_get_status: { connected: false, ready: false, available_tools: [], tools_count: 0 } }`;
const FAILED = 'Failed to submit feedback. Please try again later.';

// Alerts are answered in node; this waits until `count` of them have been.
async function alertsReach(alerts, count) {
  const end = Date.now() + hangBound(30_000);
  while (alerts.length < count) {
    if (Date.now() > end) throw new Error(`waited for ${count} alerts, saw: ${JSON.stringify(alerts)}`);
    await sleep(20);
  }
}

async function openForm(target) {
  const { page, logs, requests } = await openPage(TABLE, { target });
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.accept(); });
  await signedIn(page);
  await page.click('#bug-report-btn');
  await page.locator('#bug-report-overlay').waitFor({ state: 'visible', ...WAIT });
  return { page, logs, requests, alerts };
}
async function fill(page, { name, email, category = 'bug-report', description }) {
  if (name !== undefined) await page.fill('#feedback-name', name);
  if (email !== undefined) await page.fill('#feedback-email', email);
  await page.selectOption('#feedback-category', category);
  if (description !== undefined) await page.fill('#feedback-description', description);
}
const counter = (page) => page.evaluate(() => {
  const count = document.querySelector('#bug-report-form #feedback-char-count');
  return { text: count.textContent, colour: getComputedStyle(count).color };
});

describe('bug report form', () => {
  it('prefills the account, colours the counter, checks in order, sends through the client and shows the success panel', async () => {
    const feedback = feedbackPage.fake;
    feedback.mode = 'success';
    feedback.calls.length = 0;
    const { page, alerts } = await openForm(feedbackTarget);
    for (const id of ['#feedback-name', '#feedback-email']) {
      assert.equal(await page.locator(id).getAttribute('title'), 'Prefilled from your account');
    }
    assert.equal(await page.inputValue('#feedback-name'), 'Ada');
    assert.equal(await page.inputValue('#feedback-email'), 'ada@example.test');
    assert.match(await page.locator('.modal-logo').getAttribute('src'), /logo-dark/);
    await page.evaluate(() => document.body.classList.replace('theme-light', 'theme-dark'));
    await page.waitForFunction(() => /logo-light/.test(document.querySelector('.modal-logo').src), null, WAIT);
    await page.evaluate(() => document.body.classList.replace('theme-dark', 'theme-light'));

    await fill(page, { description: 'x'.repeat(1501) });
    assert.deepEqual(await counter(page), { text: '1501', colour: 'rgb(245, 158, 11)' });
    await fill(page, { description: 'x'.repeat(1801) });
    assert.deepEqual(await counter(page), { text: '1801', colour: 'rgb(239, 68, 68)' });
    await shot(page, 'bug-report-form.png');

    // Each refusal stops before anything is sent; the form's own checks come in this order.
    const refusals = [
      [{ name: '   ', email: 'ada@example', description: ' 123456789  ' }, 'Name must be between 1-100 characters'],
      [{ name: 'Ada', description: ' 123456789  ' }, 'Description must be between 10-2000 characters'],
      [{ description: 'The hierarchy stays empty.' }, 'Please enter a valid email address'],
    ];
    for (const [fields, text] of refusals) {
      await fill(page, fields);
      const before = alerts.length;
      await page.click('#feedback-submit-btn');
      await alertsReach(alerts, before + 1);
      assert.equal(alerts.at(-1), text);
    }
    assert.equal(alerts.length, 3);
    assert.equal(feedback.calls.length, 0);

    await fill(page, { email: ' ada@example.test ', category: 'feature-request', description: '  The hierarchy stays empty.  ' });
    await page.click('#feedback-submit-btn');
    await page.locator('#feedback-success').waitFor({ state: 'visible', ...WAIT });
    assert.equal(await page.locator('#bug-report-form').isVisible(), false);
    assert.equal(feedback.calls.length, 1);
    assert.equal(feedback.calls[0].path, 'featureRequests:create');
    assert.deepEqual(feedback.calls[0].args, { name: 'Ada', email: 'ada@example.test', category: 'feature-request', description: 'The hierarchy stays empty.' });
    await shot(page, 'bug-report-success.png');

    await page.click('#success-close-btn');
    await page.locator('#bug-report-overlay').waitFor({ state: 'hidden', ...WAIT });
    assert.equal(await page.inputValue('#feedback-description'), '');
    assert.equal(await page.locator('#feedback-name').getAttribute('title'), null);
    assert.deepEqual(await counter(page), { text: '0', colour: 'rgb(134, 134, 139)' });
    assert.equal(alerts.length, 3);
    await page.close();
  });

  it('an error answer keeps the form filled and alerts; the backdrop closes it, a click inside does not', async () => {
    const feedback = feedbackPage.fake;
    feedback.mode = 'error';
    feedback.calls.length = 0;
    const { page, alerts } = await openForm(feedbackTarget);
    await fill(page, { description: 'Export to PDF fails on drawings.' });
    await page.click('#feedback-submit-btn');
    await alertsReach(alerts, 1);
    assert.deepEqual(alerts, [FAILED]);
    assert.equal(feedback.calls.length, 1);
    assert.equal(await page.inputValue('#feedback-description'), 'Export to PDF fails on drawings.');
    assert.equal(await page.locator('#feedback-submit-btn').textContent(), 'Submit Feedback');
    assert.equal(await page.locator('#feedback-submit-btn').isDisabled(), false);
    await page.click('.bug-report-header');
    assert.equal(await page.locator('#bug-report-overlay').isVisible(), true);
    await page.mouse.click(5, 400);
    await page.locator('#bug-report-overlay').waitFor({ state: 'hidden', ...WAIT });
    feedback.mode = 'success';
    await page.close();
  });

  it('without a feedback address a submission fails with the alert and asks no one', async () => {
    const { page, alerts, requests } = await openForm();
    await fill(page, { description: 'The change log needs a filter.' });
    await page.click('#feedback-submit-btn');
    await alertsReach(alerts, 1);
    assert.deepEqual(alerts, [FAILED]);
    assert.equal(requests.filter((url) => url.includes('/api/mutation')).length, 0);
    assert.equal(await page.locator('#bug-report-form').isVisible(), true);
    await page.close();
  });
});
