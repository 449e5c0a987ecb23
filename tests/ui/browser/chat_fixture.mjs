// What the chat view's chromium tests share: the bridge table whose turns wait for the test, the
// signed-in chat, and sending, streaming and ending a turn.
import { WAIT, openPage, signedIn } from './page_harness.mjs';
import { expectTimeline } from './page_clock.mjs';

// Every turn waits until the test ends it: window.__turns holds { args, resolve, reject }.
const TABLE = `{
  mcp_connect_auto: { success: false, message: 'no server' },
  azure_api_get_usage_stats: { userId: 'u1', tokensUsed: 10, tokenLimit: 100, remainingTokens: 90, usagePercentage: 10 },
  chat_send_message: (args) => new Promise((resolve, reject) => {
    (window.__turns ??= []).push({ args, resolve, reject });
  }),
}`;
const CLAIMS = { sub: 's7', oid: 'user-7', name: 'ada <b>lovelace</b>', preferred_username: 'ada@example.test' };

// `clock`: the page's time can be held (page_clock.mjs).
export async function openChat({ target, width, height, init, clock } = {}) {
  const opened = await openPage(TABLE, { target, width, height, init, clock });
  await signedIn(opened.page, CLAIMS);
  await opened.page.waitForFunction(() => document.getElementById('assistant-input'), null, WAIT);
  return opened;
}

export const turns = (page) => page.evaluate(() => (window.__turns ?? []).length);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const finish = (page, answer) => page.evaluate((a) => window.__turns.at(-1).resolve(a), answer);
export const fail = (page, text) => page.evaluate((t) => window.__turns.at(-1).reject(t), text);
export const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
export const answerOf = (content) => ({ success: true, content, tokens: { input_tokens: 5, output_tokens: 7, total_tokens: 12 }, iterations: 1 });

export async function send(page, text) {
  const before = await turns(page);
  await page.fill('#assistant-input', text);
  await page.press('#assistant-input', 'Enter');
  await page.waitForFunction((n) => (window.__turns ?? []).length > n, before, WAIT);
}

export async function turn(page, text, reply) {
  await send(page, text);
  await emit(page, 'azure-chat-stream-chunk', reply);
  await finish(page, answerOf(reply));
  await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
  await nextFrame(page);
}

// Runs the held clock through the life of the toast at `css` that came at `shownAt`: it slides in
// after 100 ms, slides out after 4 s and is gone 300 ms later.
export const expectToastLife = (page, css, shownAt) => expectTimeline(page, shownAt, (selector) => {
  const toast = document.querySelector(selector);
  if (!toast) return 'gone';
  return toast.classList.contains('show') ? 'shown' : 'hidden';
}, css, [[0, 'hidden'], [100, 'shown'], [4000, 'hidden'], [4300, 'gone']]);
