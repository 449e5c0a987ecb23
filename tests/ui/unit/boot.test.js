import { afterEach, describe, expect, it, vi } from 'vitest';
import { SidebarCoordinator } from '../../../ui/src/shell/SidebarCoordinator.js';
import { SidebarStateManager } from '../../../ui/src/state/SidebarStateManager.js';
import { BaseManager } from '../../../ui/src/lib/shared/BaseManager.js';

afterEach(() => { vi.useRealTimers(); vi.unstubAllGlobals(); vi.restoreAllMocks(); });
const quiet = () => ['log', 'warn', 'error'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {}));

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
