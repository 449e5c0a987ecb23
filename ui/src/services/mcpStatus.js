// The tool server status as the native `mcp_get_status` answers it, and its change rules.
export const initialStatus = () => ({
  connected: false,
  ready: false,
  available_tools: [],
  tools_count: 0,
  server_path: null,
  current_operation: null,
  uptime_seconds: 0,
  last_connected: null,
  tools_last_updated: null,
});

/** The answer with every missing or false-like value replaced by its initial value. */
export function normaliseStatus(answer) {
  const base = initialStatus();
  const status = {};
  for (const key of Object.keys(base)) status[key] = (answer && answer[key]) || base[key];
  return status;
}

export const connectionChanged = (a, b) => a.connected !== b.connected || a.ready !== b.ready;
export const toolsChanged = (a, b) =>
  a.tools_count !== b.tools_count || JSON.stringify(a.available_tools) !== JSON.stringify(b.available_tools);

