// What every test page uses: the bridge, reports to the test, waiting on conditions.
const ipc = window.__VELTO_IPC__;
export const invoke = (command, args) => ipc.invoke(command, args);
// A listener on the bridge, announced to the native side; answers its unlisten function.
export const listen = async (event, handler) => {
  const id = ipc.addListener(event, handler);
  await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
  return async () => {
    ipc.removeListener(event, id);
    await invoke("plugin:event|unlisten", { event, eventId: id });
  };
};
export const report = (fields) => invoke("report", fields);
export const done = () => invoke("report", { done: true });
export const message = (error) => (typeof error === "string" ? error : String(error && error.message || error));
export const settle = (promise) =>
  promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: message(error) }));
export const wait_for = (test, what) => new Promise((resolve, reject) => {
  const started = Date.now();
  const poll = async () => {
    if (await test()) return resolve();
    if (Date.now() - started > 60000) return reject(new Error("timed out waiting for " + what));
    setTimeout(poll, 20);
  };
  poll();
});
// Runs a page's checks; a thrown error becomes a report, and the page always finishes.
export const run = async (body) => {
  try {
    await body();
  } catch (error) {
    await report({ case: "page error", error: message(error) });
  }
  await done();
};
