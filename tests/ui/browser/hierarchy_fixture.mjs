// What the Hierarchy tab's and the change log's chromium tests share: the tool server's table and
// the signed-in page that collects its dialogs.
import { openPage, signedIn } from './page_harness.mjs';

// Tool calls are answered by window.__tool (args) in the page: a value or a promise.
const TABLE = `{
  mcp_connect_auto: { success: true, message: 'Connected to velto-server' },
  mcp_get_status: { connected: true, ready: true, available_tools: ['cad_PropertyOverview', 'cad_OpenFile'], tools_count: 2 },
  mcp_call_tool: (args) => window.__tool(args),
  'plugin:fs|write_text_file': null,
}`;

export async function openApp() {
  const { page, logs } = await openPage(TABLE, { width: 1400, height: 900 });
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await signedIn(page);
  return { page, logs, dialogs };
}
