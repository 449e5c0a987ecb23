// The desktop operations the screens use: links in the system browser, the title bar's window,
// the application's version, the file dialog and file reads. The shell and window modules are
// loaded on first use, so the page's start never waits for them.
import { getVersion } from '../lib/framework/app.js';
import { isAvailable } from '../lib/framework/core.js';
import { open as openDialog } from '../lib/framework/dialog.js';
import { readFile as readFileBytes, readTextFile as readFileText } from '../lib/framework/fs.js';

/** Whether the page runs in the application's window, whose bridge these need. */
export const bridgeAvailable = () => isAvailable();

/** Opens a web or mail address with the system's default handler. */
export const openInBrowser = (url) => import('../lib/framework/shell.js').then((shell) => shell.open(url));

/** The window module: getCurrentWindow() and the window's operations. */
export const loadWindowApi = () => import('../lib/framework/window.js');

export const appVersion = () => getVersion();

/** The native open dialog; answers the chosen path, or null. */
export const pickFile = (options) => openDialog(options);

export const readFile = (path) => readFileBytes(path);
export const readTextFile = (path) => readFileText(path);
