// A stand-in entry module: shows that the bridge answers.
const ipc = window.__VELTO_IPC__;
const out = document.getElementById('out');
if (ipc) {
  ipc.invoke('plugin:app|version').then((v) => { out.textContent = 'Velto ' + v; },
                                        (e) => { out.textContent = 'bridge error: ' + e; });
}
