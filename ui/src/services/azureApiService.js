// Hands the sign-in token to the native backend client and reads the usage figures.
import { invoke } from '../lib/framework/core.js';
import { getErrorMessage } from '../lib/shared/helpers.js';

export function createAzureApiService(call = (command, args) => invoke(command, args)) {
  return {
    async storeAuthToken(token) {
      try {
        await call('azure_api_set_auth_token', { token });
        console.log('✅ Auth token stored successfully for Azure API');
      } catch (error) {
        console.error('❌ Failed to store auth token:', error);
        throw new Error('Failed to store authentication token: ' + getErrorMessage(error));
      }
    },

    async getUsageStats() {
      try {
        const usage = await call('azure_api_get_usage_stats');
        console.log(`✅ Usage stats retrieved: ${usage.tokensUsed}/${usage.tokenLimit} tokens (${Number(usage.usagePercentage).toFixed(1)}%)`);
        return usage;
      } catch (error) {
        console.error('❌ Failed to get usage stats:', error);
        const text = getErrorMessage(error);
        if (text.includes('Authentication failed') || text.includes('No authentication token')) {
          throw new Error('Authentication failed. Please sign in again.');
        }
        throw new Error('Failed to get usage statistics: ' + text);
      }
    },
  };
}
