// Holds the start behind the sign-in gate until the store says a user is signed in. The
// sign-in flow itself writes that state; this only waits for it. A slow sign-in never ends on
// a dead screen: after the time limit it logs and goes on waiting with the gate shown.
import { Logger } from '../lib/shared/Logger.js';

export const SIGN_IN_LIMIT_MS = 5 * 60 * 1000;

export class SessionGate {
  constructor(app, { limitMs = SIGN_IN_LIMIT_MS } = {}) {
    this.app = app;
    this.limitMs = limitMs;
    this.logger = new Logger('SessionGate');
    this.cancel = () => {};
  }

  async init() {}

  waitForAuthenticatedSession() {
    const state = this.app.stateManager;
    if (state.isAuthenticated()) return Promise.resolve();
    this.app.showAuthGate();
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.logger.warn('Authentication timeout: no sign-in yet, the sign-in gate stays open');
      }, this.limitMs);
      const unsubscribe = state.subscribe('authenticationChanged', (signedIn) => {
        if (!signedIn) return;
        finish();
        resolve();
      });
      const finish = () => {
        clearTimeout(timer);
        unsubscribe();
      };
      this.cancel = finish;
    });
  }

  cleanup() {
    this.cancel();
  }
}
