import { describe, expect, it, vi } from 'vitest';
import { createCheckWebSearch, diagnoseSearchError, reportLines } from '../../../ui/src/services/searchDiagnostics.js';

const signedIn = { isAuthenticated: true, user: { id: 'u-1' } };

function check(answer, authState = signedIn) {
  const printed = [];
  const invoke = vi.fn(async () => { if ('reject' in answer) throw answer.reject; return answer.value; });
  const run = createCheckWebSearch({ invoke, getAuthState: () => authState, print: (l) => printed.push(l), signupUrl: 'https://search.test/up' });
  return { run, invoke, printed };
}

describe('web search diagnostic', () => {
  it.each([
    ['User metadata: key not found in user metadata', 'Serper API key is NOT configured. Please add it to Azure Key Vault'],
    ['429 and Serper API key missing', 'Serper API key is NOT configured. Please add it to Azure Key Vault'],
    ['SECRET_KEY unset', 'Authentication secret key environment variable is missing'],
    ['status 403', 'API key is invalid or has wrong permissions'],
    ['HTTP 401', 'API key is invalid or has wrong permissions'],
    ['429 Too Many Requests', 'Rate limit exceeded - too many searches'],
    ['Failed to connect to API: refused', 'Failed to connect to API: refused'],
  ])('diagnoses %j', (text, diagnosis) => expect(diagnoseSearchError(text)).toBe(diagnosis));

  it.each([
    ['a text', { reject: 'HTTP 429' }, 'HTTP 429'],
    ['an Error', { reject: new Error('boom 401') }, 'boom 401'],
    ['nothing', { reject: undefined }, 'Unknown error'],
  ])('a failure given as %s', async (_, answer, error) => {
    const { run } = check(answer);
    expect(await run()).toEqual({ success: false, error, diagnosis: diagnoseSearchError(error), userId: 'u-1' });
  });

  it('a working search: one search for "test", the count, the report', async () => {
    const { run, invoke, printed } = check({ value: { organic: [{}, {}] } });
    expect(await run()).toEqual({ success: true, userId: 'u-1', resultsCount: 2 });
    expect(invoke).toHaveBeenCalledWith('search_web', { userId: 'u-1', query: 'test', numResults: 1 });
    expect(printed).toEqual(['', '🔍 Running Web Search Diagnostics...', '', '='.repeat(60), 'WEB SEARCH DIAGNOSTIC REPORT',
      '='.repeat(60), 'User ID: u-1', 'Status: ✅ WORKING', 'Results: 2 search results returned', '',
      '✅ Web search is configured correctly and working!', '='.repeat(60), '']);
    expect((await check({ value: {} }).run()).resultsCount).toBe(0);
  });

  it('without a signed-in user: no search, the failure report with an empty diagnosis', async () => {
    const { run, invoke, printed } = check({ value: {} }, { isAuthenticated: false, user: null });
    expect(await run()).toEqual({ success: false, error: 'User not authenticated', userId: null });
    expect(invoke).not.toHaveBeenCalled();
    expect(printed.slice(6)).toEqual(['User ID: Not authenticated', 'Status: ❌ FAILED', 'Error: User not authenticated',
      'Diagnosis: ', '', '❌ Web search is NOT working. See diagnosis above.', '', 'To fix:',
      '1. Ensure Serper API key is configured in Azure Key Vault', '2. Verify the Azure Functions API is properly configured',
      '3. Check authentication is working correctly', '4. Get a Serper API key at: https://search.test/up', '='.repeat(60), '']);
  });

  it('the fourth fix line names the built-in sign-up address by default', () => {
    expect(reportLines({ success: false, error: 'x', diagnosis: 'x', userId: 'u' }).at(-3)).toBe('4. Get a Serper API key at: https://search.test/signup');
  });
});
