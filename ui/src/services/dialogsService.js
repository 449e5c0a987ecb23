// File and folder dialogs (the dialog plugin) and temporary files (`write_temp_file`).
import { open, save } from '../lib/framework/dialog.js';
import { appLogger } from '../lib/shared/Logger.js';

const CAD_FILTERS = [
  { name: 'CAD Files', extensions: ['sldprt', 'sldasm', 'slddrw', 'step', 'stp', 'iges', 'igs'] },
  { name: 'All Files', extensions: ['*'] },
];

async function logged(text, call) {
  try {
    return await call();
  } catch (error) {
    appLogger.error(text, null, error);
    throw error;
  }
}

export class DialogsService {
  constructor(invoke = null, dialogs = { open, save }) {
    this.invoke = invoke;
    this.dialogs = dialogs;
  }

  setInvoke(invoke) {
    this.invoke = invoke;
  }

  openFileDialog() {
    return logged('Failed to open file dialog:', () => this.dialogs.open({ multiple: false, filters: CAD_FILTERS }));
  }

  saveFileDialog(defaultPath = null, extension = null) {
    const options = {};
    if (defaultPath) options.defaultPath = defaultPath;
    if (extension) {
      options.filters = [
        { name: `${extension.toUpperCase()} Files`, extensions: [extension] },
        { name: 'All Files', extensions: ['*'] },
      ];
    }
    return logged('Failed to open save file dialog:', () => this.dialogs.save(options));
  }

  openFolderDialog(startDirectory = null) {
    const options = { multiple: false, directory: true };
    if (startDirectory) options.defaultPath = startDirectory;
    return logged('Failed to open folder dialog:', () => this.dialogs.open(options));
  }

  writeTempFile(content, extension = 'json', prefix = 'harnu') {
    return logged('Failed to write temp file:', () => this.invoke('write_temp_file', { content, extension, prefix }));
  }
}
