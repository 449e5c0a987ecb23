// Runs under the policy the scheme sends (the page has no meta policy of its own): only the
// inline script whose hash the policy lists may run; frames may come from this origin only.
import { invoke, report, run, wait_for } from "./lib.js";
const remote = new URLSearchParams(location.search).get("remote");
const origins = [];
window.addEventListener("message", (event) => origins.push(String(event.data)));
const frame = (src) => new Promise((resolve) => {
  const element = document.createElement("iframe");
  element.addEventListener("load", () => resolve(element), { once: true });
  element.src = src;
  document.body.appendChild(element);
});
run(async () => {
  await report({ case: "inline scripts", allowed: window.allowed_ran === true,
                 other: window.other_ran === true });
  const same = await frame("framed.html");
  const away = document.createElement("iframe");
  away.src = remote + "/framed.html";
  document.body.appendChild(away);
  await wait_for(async () => (await invoke("test_records", {})).includes("frame refused " + away.src),
                 "the refusal of the frame");
  // A frame's document of another origin is out of reach; a refused one stays blank.
  const seen = (element) => (element.contentDocument ? element.contentDocument.URL : "another origin");
  await report({ case: "frames", same: seen(same), away: seen(away), origins });
});
