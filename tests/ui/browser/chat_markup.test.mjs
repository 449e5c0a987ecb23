// Hostile replies under the page's own content policy: while one is shown, whole or streamed in
// chunks, no markup of it may reach a parser before it is clean, and chromium reports every
// event-handler or style attribute that any parser of the page makes as a policy violation.
//   node --test chat_markup.test.mjs  (VELTO_PAGE_DIST, VELTO_SCREENSHOTS)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { answerOf, openChat, send } from './chat_fixture.mjs';
import { WAIT, shotInBothThemes, usePage } from './page_harness.mjs';

usePage();

const POLICY = readFileSync(new URL('../../../ui/csp.txt', import.meta.url), 'utf8').trim();
const RUN = 'window.__pwned=1';

// Each reply, what of it must show ([selector, text] in the reply's content) and the tags none
// of it may leave there.
const REPLIES = [
  {
    name: 'raw HTML',
    text: `Pick <b>bold parts</b> here.\n\n<img src=x onerror="${RUN}"> <p style="color:red" onclick="${RUN}">styled text</p>`
      + ` <a href="javascript:${RUN}" onmouseover="${RUN}">bad link</a> <iframe src="about:blank" onload="${RUN}"></iframe>`
      + ` <form action="/f"><input name="q" onfocus="${RUN}" autofocus><button formaction="javascript:${RUN}">go</button></form>`
      + ` <details open ontoggle="${RUN}"><summary style="color:red">more</summary>inside</details>`
      + ` <svg onload="${RUN}"><circle r="1" style="fill:red"/><style>circle{fill:red}</style></svg> <math><mi xlink:href="javascript:${RUN}">m</mi></math>`
      + ` <style>p{color:red}</style><base href="http://leak.example.invalid/"> <template><img src=x onerror="${RUN}"></template>`
      + ` <noscript><p onclick="${RUN}">ns</p></noscript>\n\nend`,
    shows: [['b', 'bold parts'], ['p', 'styled text'], ['a', 'bad link'], ['summary', 'more'], ['details', 'moreinside'], ['p', 'end']],
    gone: ['iframe', 'form', 'input', 'svg', 'math', 'a[href]', 'style', 'base', 'template', 'noscript'],
  },
  {
    name: 'Markdown',
    text: `[click me](javascript:${RUN}) and ![pic](x" onerror="${RUN}) with **strong** and`
      + ` <span style="color:red" onmouseover="${RUN}">span text</span>\n\n- item <em onclick="${RUN}">one</em>\n- item two\n`,
    shows: [['a', 'click me'], ['strong', 'strong'], ['span', 'span text'], ['li em', 'one'], ['li', 'item two']],
    gone: ['a[href]'],
  },
  {
    name: 'Markdown table',
    text: `Parts:\n\n| part | note |\n|---|---|\n| <img src=x onerror="${RUN}">bolt | <span style="color:red">red</span> |\n`
      + `| nut | <a href="javascript:1" onclick="${RUN}">x link</a> |\n| <b style="x">washer</b> | plain |\n\nAfter the table.`,
    shows: [['.table-container table td', 'bolt'], ['td span', 'red'], ['td a', 'x link'], ['td b', 'washer'], ['p', 'After the table.']],
    gone: ['a[href]'],
  },
  {
    name: 'code blocks',
    text: `\`\`\`html\n<img src=x onerror="${RUN}">\n<p style="color:red">in code</p>\n\`\`\`\n\n`
      + `Inline \`<img src=x onerror=${RUN}>\` code, then <img src=x onerror="${RUN}"> raw.\n\n\`\`\`\n<svg onload=1>plain\n\`\`\``,
    shows: [['pre.has-copy code.language-html', `<img src=x onerror="${RUN}">\n<p style="color:red">in code</p>\n`],
      ['pre.has-copy button.code-copy-btn', 'Copy'], ['p code', `<img src=x onerror=${RUN}>`], ['pre:last-child code', '<svg onload=1>plain\n']],
    gone: ['svg'],
  },
  {
    name: 'HTML spanning blocks and a table payload',
    text: `<div onclick="${RUN}" style="color:red">\n\nopen **block** inside\n\n</div>\n\n`
      + `<table><tr><td style="x" onmouseover="${RUN}">raw cell</td></tr></table>\n\n`
      + `Before <i style="color:red">it</i>\n\`\`\`table\n{"headers":["<img src=x onerror=${RUN}>"],"rows":[["<b style=\\"x\\">c</b>"]]}\n\`\`\``,
    shows: [['div strong', 'block'], ['.table-container td', 'raw cell'], ['i', 'it'],
      ['.dynamic-table th', `<img src=x onerror=${RUN}>`], ['.dynamic-table td', '<b style="x">c</b>']],
    gone: ['.dynamic-table b', '.dynamic-table img'],
  },
];

// Records every policy violation the page's documents report, from before the page's own script.
const LISTEN = `window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push(e.violatedDirective + ' in ' + e.sourceFile.split('/').pop() + ':' + e.lineNumber);
}, true);`;

// Shows `text` as the reply of a new turn: in one chunk, or `size` characters a chunk, each drawn
// in a frame of its own before the next arrives.
async function reply(page, text, size) {
  await send(page, 'q');
  await page.evaluate(async ([text, size]) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    for (let at = 0; at < text.length; at += size) {
      window.__fake.emit('azure-chat-stream-chunk', text.slice(at, at + size));
      await frame();
    }
  }, [text, size ?? text.length]);
  await page.evaluate((a) => window.__turns.at(-1).resolve(a), answerOf(text));
  await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

// Waits for the finite animations and transitions (the list fades in on the first turn).
const settled = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity).map((a) => a.finished.catch(() => {}))));

// What is wrong with the last reply's content: attributes that run or style, tags that should
// be gone, harmless parts that are missing.
const faultsOf = (page, shows, gone) => page.evaluate(([shows, gone]) => {
  const content = [...document.querySelectorAll('.assistant-message .message-content')].at(-1);
  const faults = [];
  for (const element of content.querySelectorAll('*')) {
    for (const name of element.getAttributeNames()) {
      // The copy button and its block are placed through the style object, which the policy allows.
      const placed = name === 'style' && element.matches('pre.has-copy, pre.has-copy > button.code-copy-btn');
      if (name.startsWith('on') || (name === 'style' && !placed) || /javascript:/i.test(element.getAttribute(name))) {
        faults.push(`${element.tagName.toLowerCase()}[${name}]`);
      }
    }
  }
  for (const selector of gone) if (content.querySelector(selector)) faults.push(`left: ${selector}`);
  for (const [selector, text] of shows) {
    if (![...content.querySelectorAll(selector)].some((e) => e.textContent === text)) faults.push(`missing: ${selector} "${text}"`);
  }
  return faults;
}, [shows, gone]);

describe('hostile replies under the page policy', () => {
  it('the served page carries the policy of ui/csp.txt', async () => {
    const { page } = await openChat();
    const meta = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
    const [before, after] = POLICY.split('{authority-origin}');
    assert.ok(meta.startsWith(before) && meta.endsWith(after) && meta.length > POLICY.length - 20, meta);
    await page.close();
  });

  // Whole, then in chunks that end inside tags, attributes and fences.
  for (const [mode, size] of [['whole', null], ['in chunks of 5', 5], ['in chunks of 3', 3]]) {
    it(`shown ${mode}: no violation, nothing active left, the harmless parts shown`, async () => {
      const { page, logs } = await openChat({ init: LISTEN });
      const problems = {};
      for (const { name, text, shows, gone } of REPLIES) {
        await reply(page, text, size);
        // Counted by kind and place: a fault repeats on every frame of a stream.
        const seen = {};
        for (const violation of await page.evaluate(() => window.__violations.splice(0))) seen[violation] = (seen[violation] ?? 0) + 1;
        const reported = logs.splice(0).filter((l) => /Content.Security.Policy|Refused to/i.test(l));
        if (reported.length) seen[`console: ${reported[0].slice(0, 60)}...`] = reported.length;
        const faults = await faultsOf(page, shows, gone);
        if (Object.keys(seen).length || faults.length) problems[name] = { ...seen, ...(faults.length ? { faults } : {}) };
        const shot = { 'raw HTML': 'chat-hostile-reply', 'Markdown table': 'chat-hostile-table' }[name];
        if (!size && shot) {
          await settled(page);
          await shotInBothThemes(page, shot);
        }
      }
      assert.deepEqual(problems, {});
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.close();
    });
  }
});
