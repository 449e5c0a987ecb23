// The console's web-search check: one search through the backend, then a report of whether
// web search works and, if not, the likely cause.
import { invoke as nativeInvoke } from '../lib/framework/core.js';
/* global __VELTO_SETTINGS__ */

// Where a search key is had: a setting the page was built with.
export const SEARCH_SIGNUP_URL = __VELTO_SETTINGS__.searchSignupUrl;
const RULE = '='.repeat(60);

const DIAGNOSES = [
  [['not found in user metadata', 'Serper API key'], 'Serper API key is NOT configured. Please add it to Azure Key Vault'],
  [['SECRET_KEY'], 'Authentication secret key environment variable is missing'],
  [['401', '403'], 'API key is invalid or has wrong permissions'],
  [['429'], 'Rate limit exceeded - too many searches'],
];

export function diagnoseSearchError(text) {
  const row = DIAGNOSES.find(([needles]) => needles.some((n) => text.includes(n)));
  return row ? row[1] : text;
}

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error?.message) return error.message;
  const text = error === undefined || error === null ? '' : String(error);
  return text || 'Unknown error';
}

/** The report's lines for a diagnostic result. */
export function reportLines(result, signupUrl = SEARCH_SIGNUP_URL) {
  const lines = [RULE, 'WEB SEARCH DIAGNOSTIC REPORT', RULE,
    `User ID: ${result.userId ?? 'Not authenticated'}`,
    `Status: ${result.success ? '✅ WORKING' : '❌ FAILED'}`];
  if (result.success) {
    lines.push(`Results: ${result.resultsCount} search results returned`, '', '✅ Web search is configured correctly and working!');
  } else {
    lines.push(`Error: ${result.error}`, `Diagnosis: ${result.diagnosis ?? ''}`, '',
      '❌ Web search is NOT working. See diagnosis above.', '', 'To fix:',
      '1. Ensure Serper API key is configured in Azure Key Vault',
      '2. Verify the Azure Functions API is properly configured',
      '3. Check authentication is working correctly',
      `4. Get a Serper API key at: ${signupUrl}`);
  }
  lines.push(RULE, '');
  return lines;
}

export function createCheckWebSearch({
  invoke = (command, args) => nativeInvoke(command, args),
  getAuthState = () => null,
  print = (line) => console.log(line),
  signupUrl = SEARCH_SIGNUP_URL,
} = {}) {
  return async function checkWebSearch() {
    print('');
    print('🔍 Running Web Search Diagnostics...');
    print('');
    const result = await run();
    for (const line of reportLines(result, signupUrl)) print(line);
    return result;
  };

  async function run() {
    const auth = getAuthState();
    const userId = auth?.isAuthenticated && auth.user ? auth.user.id : null;
    if (!userId) {
      console.log('[SearchDiagnostics] User not authenticated');
      return { success: false, error: 'User not authenticated', userId: null };
    }
    console.log('[SearchDiagnostics] Checking for Serper API key...');
    console.log('[SearchDiagnostics] User ID:', userId);
    try {
      const answer = await invoke('search_web', { userId, query: 'test', numResults: 1 });
      console.log('[SearchDiagnostics] ✅ Serper API key is configured correctly!');
      return { success: true, userId, resultsCount: Array.isArray(answer?.organic) ? answer.organic.length : 0 };
    } catch (error) {
      const text = errorText(error);
      console.error('[SearchDiagnostics] ❌ Serper API key check failed:', text);
      return { success: false, error: text, diagnosis: diagnoseSearchError(text), userId };
    }
  }
}
