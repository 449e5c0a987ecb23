// What the page draws, read inside the page and judged here: the readers are plain functions whose
// source the chromium tests (playwright's evaluate) and the real window's scripts (WebDriver's
// executeScript) send to the page; the judges are the same for both engines.
import assert from "node:assert/strict";

// The body's theme class set as the settings screen sets it; answers once the transitions it
// started have ended (or were cancelled), so that what is read or saved next is the theme's own look.
export function applyTheme(name) {
  document.body.classList.remove("theme-light", "theme-dark");
  document.body.classList.add(`theme-${name}`);
  const running = document.getAnimations().filter((a) => a instanceof CSSTransition);
  return Promise.all(running.map((a) => a.finished.catch(() => {})));
}

// Each table of the chat's replies with the box that holds it.
export function readReplyTables() {
  return [...document.querySelectorAll("#pavin-messages-area .message-content table")].map((table) => {
    const box = table.parentElement;
    return {
      kind: table.classList.contains("dynamic-table") ? "payload" : "markdown",
      rows: table.rows.length,
      tableHeight: table.getBoundingClientRect().height,
      boxHeight: box.getBoundingClientRect().height,
      clientHeight: box.clientHeight,
      scrollHeight: box.scrollHeight,
    };
  });
}

// A table is seen whole when its box shows all of its content: nothing of it scrolled or cut away,
// and every row drawn (a row is at least a line of text high).
export function assertTablesWhole(tables, kinds) {
  assert.deepEqual(tables.map((t) => t.kind).sort(), [...kinds].sort(), JSON.stringify(tables));
  for (const table of tables) {
    const what = JSON.stringify(table);
    assert.ok(table.tableHeight >= table.rows * 16, `every row is drawn: ${what}`);
    assert.ok(table.clientHeight >= table.tableHeight, `the box is as tall as its table: ${what}`);
    assert.ok(table.scrollHeight <= table.clientHeight, `nothing of the table is scrolled away: ${what}`);
    assert.ok(table.boxHeight >= table.tableHeight, `the box holds the table, not only its borders: ${what}`);
  }
}

// An element's look against one of its kind without classes (a button the engine draws its own
// way), with the contrast of its text on what lies under it (its background over its ancestors')
// and of its background on what lies under the element (`edge`).
export function readLook(element) {
  const style = (e) => {
    const s = getComputedStyle(e);
    return { background: s.backgroundColor, color: s.color, border: `${s.borderTopWidth} ${s.borderTopStyle} ${s.borderTopColor}`,
             radius: s.borderTopLeftRadius, outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
             shadow: s.boxShadow, opacity: s.opacity, cursor: s.cursor };
  };
  const rgba = (text) => {
    const [r, g, b, a = 1] = (text.match(/[\d.]+/g) ?? [0, 0, 0, 0]).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    const mix = (k) => (a ? (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a : 0);
    return { r: mix("r"), g: mix("g"), b: mix("b"), a };
  };
  // What lies under text drawn on `node`: its background over its ancestors', over white.
  const groundOf = (node) => {
    let colour = { r: 0, g: 0, b: 0, a: 0 };
    for (; node && colour.a < 0.999; node = node.parentElement) colour = over(colour, rgba(getComputedStyle(node).backgroundColor));
    return over(colour, { r: 255, g: 255, b: 255, a: 1 });
  };
  const luminance = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (one, other) => {
    const [light, dark] = [luminance(one), luminance(other)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  const ground = groundOf(element);
  const text = over(rgba(getComputedStyle(element).color), ground);
  const bare = document.createElement(element.tagName);
  bare.textContent = element.textContent;
  document.body.append(bare);
  const look = { ...style(element), contrast: ratio(text, ground), edge: ratio(ground, groundOf(element.parentElement)), bare: style(bare) };
  bare.remove();
  return look;
}

// The look of every button the window shows, each with a name to report it by; `read` is
// readLook. shownButtonsScript() is the expression that runs it in the page.
export function readShownButtons(read) {
  return [...document.querySelectorAll("button")]
    .filter((b) => b.getClientRects().length && b.checkVisibility({ opacityProperty: true, visibilityProperty: true }))
    .map((b) => [b.id || b.title || b.textContent.trim().slice(0, 30) || b.className, read(b)]);
}
export const shownButtonsScript = () => `(${readShownButtons})(${readLook})`;

// None of them drawn as the engine's own button (its background and its border).
export function assertNoEngineButtons(buttons, screen) {
  assert.ok(buttons.length > 0, `${screen} shows buttons`);
  for (const [name, look] of buttons) {
    assert.ok(look.background !== look.bare.background || look.border !== look.bare.border,
              `${screen}: "${name}" is drawn as the engine's own button: ${JSON.stringify(look)}`);
  }
}

// Its text readable on what lies under it.
export function assertReadable(look, what) {
  assert.ok(look.contrast >= 3, `${what}: its text is readable on what lies under it: ${JSON.stringify(look)}`);
}

// Drawn by the page's stylesheets, not the engine's default button, and readable.
export function assertStyledButton(look, what) {
  const detail = `${what}: ${JSON.stringify(look)}`;
  assert.notEqual(look.background, look.bare.background, `not the engine's button background: ${detail}`);
  assert.notEqual(look.border, look.bare.border, `not the engine's button border: ${detail}`);
  assertReadable(look, what);
}

// A state differs from the rest look in one of the given properties.
export function assertStateShows(rest, state, properties, what) {
  assert.ok(properties.some((p) => rest[p] !== state[p]), `${what} changes one of ${properties}: ${JSON.stringify({ rest, state })}`);
}

// A button's looks { rest, hover, focus, disabled } (each readLook; those not read are left
// out): styled at rest, and each state read shows.
export function assertButtonStates(states, what) {
  assertStyledButton(states.rest, what);
  if (states.hover) assertStateShows(states.rest, states.hover, ["background", "border"], `${what} under the pointer`);
  if (states.focus) assertStateShows(states.rest, states.focus, ["outline", "shadow"], `${what} focused from the keyboard`);
  if (states.disabled) assertStateShows(states.rest, states.disabled, ["opacity", "background"], `${what} disabled`);
}

// The rest looks of a screen's buttons, each [name, variant, look]: one look per variant, and the
// variants look different.
export function assertOneLookPerVariant(buttons, screen) {
  const looks = {};
  for (const [name, variant, { background, color, border, radius }] of buttons) {
    (looks[variant] ??= []).push([name, JSON.stringify({ background, color, border, radius })]);
  }
  for (const [variant, seen] of Object.entries(looks)) {
    assert.equal(new Set(seen.map(([, look]) => look)).size, 1, `${screen}: one look for ${variant}: ${JSON.stringify(seen)}`);
  }
  const first = Object.values(looks).map((seen) => seen[0][1]);
  assert.equal(new Set(first).size, first.length, `${screen}: the variants differ: ${JSON.stringify(looks)}`);
}
