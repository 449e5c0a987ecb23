import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppStateManager } from '../../../ui/src/state/AppStateManager.js';
import { SessionGate } from '../../../ui/src/auth/SessionGate.js';
import { SidebarCoordinator } from '../../../ui/src/shell/SidebarCoordinator.js';
import { SidebarStateManager } from '../../../ui/src/state/SidebarStateManager.js';
import { BaseManager } from '../../../ui/src/lib/shared/BaseManager.js';

afterEach(() => { vi.useRealTimers(); vi.unstubAllGlobals(); vi.restoreAllMocks(); });
const quiet = () => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {}));

describe('sign-in wait', () => {
  it('outlasts the time limit with the gate open, then goes on when a user signs in', async () => {
    quiet();
    vi.useFakeTimers();
    const stateManager = new AppStateManager();
    const app = { stateManager, showAuthGate: vi.fn() };
    let done = false;
    const waiting = new SessionGate(app, { limitMs: 1000 }).waitForAuthenticatedSession().then(() => { done = true; });
    expect(app.showAuthGate).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(5000);
    expect(done).toBe(false);
    expect(console.warn).toHaveBeenCalledWith(expect.any(String), expect.stringContaining('Authentication timeout'));
    stateManager.setAuthState({ isAuthenticated: true, authType: 'entra-id', user: {}, features: 'basic' });
    await waiting;
    expect(done).toBe(true);
  });

  it('returns at once for a known session without showing the gate', async () => {
    const stateManager = new AppStateManager();
    stateManager.setAuthState({ isAuthenticated: true, authType: 'entra-id', user: {}, features: 'basic' });
    const app = { stateManager, showAuthGate: vi.fn() };
    await new SessionGate(app).waitForAuthenticatedSession();
    expect(app.showAuthGate).not.toHaveBeenCalled();
  });
});

describe('sidebar coordinator', () => {
  it('two changes within one frame apply the latest value', () => {
    const frames = [];
    vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
    localStorage.clear();
    document.body.innerHTML = '<aside id="primary-sidebar"><div class="sidebar-header"></div></aside>';
    const sidebar = new SidebarStateManager();
    const coordinator = new SidebarCoordinator(null, sidebar, null, null);
    coordinator.init();
    frames.splice(0).forEach((f) => f());
    const element = document.getElementById('primary-sidebar');
    expect(element.classList.contains('collapsed')).toBe(true);
    sidebar.expand();
    sidebar.collapse();
    sidebar.expand();
    expect(frames).toHaveLength(1);
    frames.splice(0).forEach((f) => f());
    expect(element.classList.contains('collapsed')).toBe(false);
    expect(element.getAttribute('aria-expanded')).toBe('true');
  });
});

describe('BaseManager', () => {
  it('initialises once and runs every clean-up function, also after one fails', async () => {
    quiet();
    const manager = new BaseManager('Test');
    manager.onInit = vi.fn(async () => {});
    await manager.init();
    await manager.init();
    expect(manager.onInit).toHaveBeenCalledOnce();
    const ran = [];
    manager.addCleanupFunction(() => { throw new Error('x'); });
    manager.addCleanupFunction(() => ran.push('second'));
    manager.addCleanupFunction('not a function');
    await manager.cleanup();
    expect(ran).toEqual(['second']);
    expect(manager.getStatus()).toEqual({ name: 'Test', isInitialized: false, dependencies: [], cleanupFunctions: 0 });
  });
});
