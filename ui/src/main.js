// The entry module: title-bar controls at once, then the loader, the main object's start and
// the update card. A start that fails shows the failure screen under the working title bar.
import { WindowManager } from './window/WindowManager.js';
import { showFailureScreen } from './app/failureScreen.js';
import { importOr } from './app/importOr.js';

performance.mark?.('velto:entry-start');
const windowManager = new WindowManager();
const windowReady = windowManager.init();

const BOOT_DELAY_MS = 100;
const LOADER_FADE_MS = 500;

async function boot() {
  const loaderElement = document.getElementById('app-init-loader');
  if (!loaderElement) return;
  try {
    const { BanterLoader } = await importOr('BanterLoader', () => import('./lib/shared/BanterLoader.js'));
    const loader = new BanterLoader(loaderElement, { text: 'Launching VELTO...', showText: true });
    loader.show();
    window.hideAppLoader = () => {
      loaderElement.classList.add('fade-out');
      setTimeout(() => loaderElement.parentNode && loaderElement.remove(), LOADER_FADE_MS);
    };
    const { HarnuApp } = await importOr('HarnuApp', () => import('./app/HarnuApp.js'));
    await windowReady;
    window.app = new HarnuApp({ windowManager });
    await window.app.init();
  } catch (error) {
    await windowReady;
    showFailureScreen(error);
    return;
  }
  try {
    const { UpdateManager } = await import('./update/UpdateManager.js');
    window.updateManager = new UpdateManager();
    window.addEventListener('beforeunload', () => window.updateManager?.cleanup?.());
  } catch (error) {
    console.error('Failed to initialize UpdateManager:', error);
  }
}

setTimeout(boot, BOOT_DELAY_MS);
