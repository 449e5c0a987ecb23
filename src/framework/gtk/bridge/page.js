// Window dragging from a press directly on a marked element, double click to maximize, and
// target="_blank" links to web, mail and phone addresses handed to the shell opener. Called
// when the window starts with the transport.
((call) => {
  const send = (command, args) => call(command, args, {}).catch(() => {});
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) ||
        !target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    send(event.detail === 2 ? "plugin:window|internal_toggle_maximize"
                            : "plugin:window|start_dragging", {});
  }, true);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest("a[href]");
    if (!link || link.target !== "_blank") return;
    const href = link.getAttribute("href") || "";
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    send("plugin:shell|open", { path: href });
  });
})
