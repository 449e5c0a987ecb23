// What the Hierarchy tab's and the change log's chromium tests share: the tool server's table and
// the signed-in page that collects its dialogs; and, with the canvas's own page, the notices'
// lives.
import { openPage, signedIn } from './page_harness.mjs';
import { expectTimeline, holdUntilShown } from './page_clock.mjs';

// Tool calls are answered by window.__tool (args) in the page: a value or a promise.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview', 'cad_OpenFile'], tools_count: 2 },
  mcp_call_tool: (args) => window.__tool(args),
  'plugin:fs|write_text_file': null,
}`;

// `clock`: the page's time can be held (page_clock.mjs).
export async function openApp({ clock = false } = {}) {
  const { page, logs } = await openPage(TABLE, { width: 1400, height: 900, clock });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await signedIn(page);
  return { page, logs, dialogs };
}

// A notice of `kind` shows for 2 s (an error for 4 s), then leaves over 300 ms. A test holds the
// page's clock from before the `action` that brings it, so it stays while looked at; answers the
// page's time it came at.
const NOTICE_LIFE = { success: 2000, info: 2000, warning: 2000, error: 4000 };
export const holdUntilNotice = (page, kind, action) =>
  holdUntilShown(page, (css) => document.querySelector(css) !== null, `.tree-notice--${kind}`, action);

// Runs the held clock through the life of the notice of `kind` that came at `shownAt`: its `text`
// until its time is up, then leaving, then gone.
export const expectNoticeLife = (page, kind, shownAt, text) => expectTimeline(page, shownAt, (css) => {
  const notice = document.querySelector(css);
  if (!notice) return 'gone';
  return notice.classList.contains('leaving') ? 'leaving' : notice.textContent;
}, `.tree-notice--${kind}`, [[0, text], [NOTICE_LIFE[kind], 'leaving'], [NOTICE_LIFE[kind] + 300, 'gone']]);
