// Tool calls on the CAD tool server through the native `mcp_call_tool`.
import { appLogger } from '../lib/shared/Logger.js';

export class ToolClient {
  constructor(invoke = null) {
    this.invoke = invoke;
  }

  setInvoke(invoke) {
    this.invoke = invoke;
  }

  async callTool(name, args = {}) {
    if (typeof this.invoke !== 'function') throw new Error('Invoke not available');
    const result = await this.invoke('mcp_call_tool', { name, arguments: args });
    return parseToolResult(result);
  }
}

/** The JSON value of a tool result's text parts; a result without text is answered as it came. */
export function parseToolResult(result) {
  if (!result || !Array.isArray(result.content)) return result;
  const text = result.content.filter((part) => part && part.type === 'text').map((part) => part.text).join('\n');
  if (!text) return result;
  try {
    return JSON.parse(text);
  } catch {
    appLogger.warn('Failed to parse tool response JSON, returning raw text');
    return { success: false, message: text };
  }
}
