// Sets the user id of the native chat tool registry.
import { invoke as nativeInvoke } from '../lib/framework/core.js';
import { getErrorMessage } from '../lib/shared/helpers.js';

export class ToolRegistryService {
  /** `getApp` answers the main object, whose sign-in manager knows the current user. */
  constructor(invoke = (command, args) => nativeInvoke(command, args), getApp = () => null) {
    this.invoke = invoke;
    this.getApp = getApp;
    this.userId = null;
    this.initialized = false;
    this.initPromise = null;
  }

  async setUserId(id) {
    if (!id) throw new Error('User ID is required');
    if (id === this.userId) return { success: true, message: 'User ID already set' };
    try {
      const reply = await this.invoke('set_tool_registry_user_id', { userId: id });
      this.userId = id;
      this.initialized = true;
      return reply;
    } catch (error) {
      console.error('[ToolRegistryService] Failed to set user ID:', error);
      throw error;
    }
  }

  async initializeWithCurrentUser() {
    try {
      const authManager = this.getApp()?.authManager;
      if (!authManager) {
        console.warn('[ToolRegistryService] AuthManager not available');
        return { success: false, message: 'AuthManager not available' };
      }
      const user = authManager.currentUser;
      if (!user) {
        console.warn('[ToolRegistryService] No current user found');
        return { success: false, message: 'No current user found' };
      }
      await this.invoke('set_tool_registry_user_id', { userId: user.localAccountId });
      this.userId = user.localAccountId;
      this.initialized = true;
      return { success: true, message: 'User ID set successfully' };
    } catch (error) {
      console.error('[ToolRegistryService] Failed to initialize:', error);
      return { success: false, message: getErrorMessage(error) };
    }
  }

  async ensureUserIdInitialized() {
    if (this.userId) return true;
    if (this.initPromise) {
      try {
        await this.initPromise;
      } catch (error) {
        console.error('[ToolRegistryService] Initialization promise failed:', error);
        return false;
      }
      return !!this.userId;
    }
    this.initPromise = this.initializeWithCurrentUser();
    try {
      return (await this.initPromise).success;
    } finally {
      this.initPromise = null;
    }
  }

  getCachedUserId() { return this.userId; }
  isInitialized() { return this.initialized; }
  getCurrentUserId() { return this.getApp()?.authManager?.currentUser?.localAccountId ?? null; }
}
