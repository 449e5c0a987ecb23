// The GTK back end's transport for the framework's bridge (ipc_bridge.js): a fetch POST to
// ipc://localhost/<command>, with the script-message handler as the fallback when the scheme
// cannot be reached. Called when the window starts with the launch's token, which only the top
// frame's bridge knows (see the script-message fallback); it answers the transport.
((token) => {
  const page = Math.random().toString(36).slice(2);
  let calls = 0;
  // The fallback's message is text: a bytes payload goes as base64, a piece at a time.
  const base64 = (bytes) => {
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return btoa(text);
  };
  return async (command, payload, meta) => {
    const bytes = payload instanceof Uint8Array;
    // The call's own headers (a bytes call's other arguments) travel beside its body.
    const headers = (meta && meta.headers) || {};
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
      const reply = await handler.postMessage(JSON.stringify(bytes
        ? { token, id, command, bytes: base64(payload), headers }
        : { token, id, command, payload, headers }));
      return JSON.parse(reply);
    };
    let response;
    try {
      response = await fetch("ipc://localhost/" + encodeURIComponent(command) + "?id=" + id, {
        method: "POST",
        // The engine's request tells the native side no length: the body's own goes beside it,
        // so that a large one is read into one buffer of its size.
        headers: {
          ...headers,
          "Content-Type": bytes ? "application/octet-stream" : "text/plain",
          ...(bytes ? { "Velto-Body-Length": String(payload.byteLength) } : {}),
        },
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
