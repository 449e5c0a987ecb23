// The GTK back end's transport for the framework's bridge (ipc_bridge.js): a fetch POST to
// ipc://localhost/<command>, with the script-message handler as the fallback when the scheme
// cannot be reached. Called when the window starts with the launch's token, which only the top
// frame's bridge knows (see the script-message fallback); it answers the transport.
((token) => {
  const page = Math.random().toString(36).slice(2);
  let calls = 0;
  return async (command, payload, meta) => {
    const bytes = payload instanceof Uint8Array;
    // One id per call: when the fetch dies on the way (a load the page stopped), the fallback
    // resends under the same id and the native side answers it without running it twice.
    const id = page + "-" + (++calls);
    const read = async (response) => {
      const type = response.headers.get("Content-Type") || "";
      const body = type.startsWith("application/octet-stream")
        ? await response.arrayBuffer() : JSON.parse(await response.text());
      return { ok: response.ok, body };
    };
    const resend = async (error) => {
      const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.veltoIpc;
      if (!handler) throw error;
      const reply = await handler.postMessage(JSON.stringify({
        token, id, command, payload: bytes ? Array.from(payload) : payload,
      }));
      return JSON.parse(reply);
    };
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(command) + "?id=" + id, {
        method: "POST",
        headers: { "Content-Type": bytes ? "application/octet-stream" : "text/plain" },
        body: bytes ? payload : JSON.stringify(payload === undefined ? {} : payload),
      });
    } catch (error) {
      return resend(error);
    }
    // A stopped load can also cut the answer's body after its head arrived.
    try {
      return await read(response);
    } catch (error) {
      return resend(error);
    }
  };
})
