// The chat view's kept list in headless chromium with the shared fake bridge: equal to a full
// render after every change and patch, charts, copy buttons, following the stream.
//   node --test chat_kept_list.test.mjs  (VELTO_PAGE_DIST, VELTO_SCREENSHOTS)
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { liveCharts } from './live_charts.mjs';
import { answerOf, emit, fail, finish, nextFrame, openChat, send, turn } from './chat_fixture.mjs';
import { WAIT, shot, usePage, watchTexts } from './page_harness.mjs';

usePage({ permissions: ['clipboard-read', 'clipboard-write'] });

describe('the kept list', () => {
  const chart = (title) => '```chart\n' + JSON.stringify({ chart_type: 'bar', title, labels: ['a', 'b'],
    datasets: [{ label: 'n', data: [1, 2] }] }) + '\n```';
  const table = '```table\n{"title":"Parts","headers":["Part","Qty"],"rows":[["Bolt",4],["Nut",8]]}\n```';
  async function sameAsFullRender(page, label) {
    await nextFrame(page);
    const same = await page.evaluate(() => {
      const view = window.app.assistantInterface;
      const norm = (root) => {
        const copy = root.cloneNode(true);
        for (const canvas of copy.querySelectorAll('canvas')) {
          canvas.removeAttribute('style');
          canvas.removeAttribute('width');
          canvas.removeAttribute('height');
          canvas.classList.remove('chart-needs-init');
          if (!canvas.getAttribute('class')) canvas.removeAttribute('class');
        }
        return copy.innerHTML;
      };
      const fresh = document.createElement('div');
      fresh.append(...view.renderManager.renderList(view.messages));
      return [norm(document.getElementById('pavin-messages-area')), norm(fresh)];
    });
    assert.equal(same[0], same[1], label);
  }

  it('equals a fresh full render after every change; charts are drawn once and released when their entry goes', async () => {
    const { page } = await openChat();
    const compare = (label) => sameAsFullRender(page, label);
    await send(page, 'first');
    await compare('placeholder');
    for (const piece of ['Intro ', 'text\n\n', chart('Load')]) {
      await emit(page, 'azure-chat-stream-chunk', piece);
      await compare(`chunk ${piece}`);
    }
    await finish(page, answerOf(`Intro text\n\n${chart('Load')}`));
    await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
    await compare('finished');
    await page.waitForFunction(() => document.querySelector('.chart-container canvas')?.style.width, null, WAIT);
    assert.ok(await page.evaluate(() => {
      window.__canvas = document.querySelector('.chart-container canvas');
      return window.__canvas !== null;
    }));
    // The chart drawn while the reply streamed went with its canvas when the final text replaced it.
    assert.equal(await liveCharts(page), 1);
    const created = () => page.evaluate(() => window.__chartLogs);
    await page.evaluate(() => {
      window.__chartLogs = 0;
      const log = console.log;
      console.log = (...a) => { if (String(a[0]).includes('Chart created successfully')) window.__chartLogs += 1; log(...a); };
    });
    await send(page, 'second');
    await compare('second user entry');
    for (let i = 0; i < 5; i += 1) {
      await emit(page, 'azure-chat-stream-chunk', `word${i} `);
      await compare(`second chunk ${i}`);
    }
    await emit(page, 'chat-stream', { type: 'tool_call', tool_name: 'web_search', tool_call_id: 'c2' });
    await compare('tool call');
    await finish(page, answerOf(table));
    await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
    await compare('table answer');
    await send(page, 'third');
    await fail(page, 'backend down');
    await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
    await compare('failure');
    assert.equal(await created(), 0, 'the first reply\'s chart is not drawn again by later chunks');
    assert.equal(await page.evaluate(() => window.__canvas.isConnected), true);
    assert.equal(await page.locator('table.dynamic-table').count(), 1);
    await shot(page, 'chat-chart-table.png');
    // The console's sample reply draws its table and chart too.
    await page.evaluate(() => window.visualizationExamples.injectTestMessage(window.app.assistantInterface, 'mixed'));
    await page.waitForFunction(() => document.querySelectorAll('table.dynamic-table').length === 2, null, WAIT);
    assert.equal(await liveCharts(page), await page.locator('#pavin-messages-area canvas').count());
    await page.close();
  });

  // Every kind of block, lists and fences that go on over blank lines, a heading made by the
  // line under it, a quote continued lazily; then texts whose blocks depend on each other.
  const DOCUMENTS = [
    ['# Fixing the bracket\n\nFirst paragraph with **bold**, `code` and a [link](https://example.test/a).\nSecond line.\n\n'
      + '- one\n- two\n\n  still two\n- three\n\n1. first\n2. second\n\n'
      + '```python\ndef f(x):\n\n    return x * 2\n```\n\nSetext title\n---\n\n> quoted\ncontinued lazily\n\n'
      + '| Part | Qty |\n|---|---|\n| Bolt | 4 |\n| Nut | 8 |\n\n    indented code\n\n    more of it\n\nAfter the code.\n\n'
      + '```\nno language given\n```\n***\n\nLast words ~~struck~~ and https://example.test/b.'],
    ['Text with [a reference][ref] here.\n\nMore text.\n\n[ref]: https://example.test/r\n\nAfter the definition.'],
    ['Plain start.\n\nTail <b>bold\n\nstill bold</b> and ![pic](https://other.example.invalid/x.png)\n\n<div>\n\nopen div\n\nend'],
    ['Windows lines\r\n\r\n- a\r\n- b\r\n\r\nend'],
  ];

  it('a reply patched at every length equals its full render; finished blocks keep their nodes', async () => {
    const { page } = await openChat();
    const mismatches = await page.evaluate((documents) => {
      const manager = window.app.assistantInterface.renderManager;
      const found = [];
      for (const [text] of documents) {
        const record = { role: 'assistant', content: '', isStreaming: true, queryId: 'query_1', toolCalls: [] };
        const node = manager.renderEntry(record, 1, true);
        let first = null;
        for (let length = 1; length <= text.length; length += 1) {
          record.content = text.slice(0, length);
          if (!manager.patchEntry(node, record, 1, true)) found.push(`not patched at ${length}`);
          if (node.outerHTML !== manager.renderEntry(record, 1, true).outerHTML) {
            found.push(`${JSON.stringify(text.slice(0, 20))} differs at ${length}`);
            break;
          }
          if (length === 40) first = node.querySelector('.markdown-content').firstChild;
        }
        // The finished reply, and one whose final text is not the streamed one.
        for (const [content, streaming] of [[text, false], ['Something else entirely.\n\n- x', false]]) {
          Object.assign(record, { content, isStreaming: streaming });
          manager.patchEntry(node, record, 1, true);
          if (node.outerHTML !== manager.renderEntry(record, 1, true).outerHTML) found.push(`final ${JSON.stringify(content.slice(0, 20))} differs`);
          if (content === text && text === documents[0][0] && !(first && node.contains(first))) found.push('the first block was rendered again');
        }
      }
      return found;
    }, DOCUMENTS);
    assert.deepEqual(mismatches, []);
    await page.close();
  });

  it('a reply streamed in chunks of any size equals the full render after every frame', async () => {
    const { page } = await openChat();
    let seed = 11;
    const size = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return 1 + (seed % 37); };
    for (const [text] of DOCUMENTS.slice(0, 3)) {
      await send(page, 'stream');
      for (let at = 0; at < text.length;) {
        const piece = text.slice(at, at + size());
        at += piece.length;
        await emit(page, 'azure-chat-stream-chunk', piece);
        await sameAsFullRender(page, `${JSON.stringify(text.slice(0, 20))} at ${at}`);
      }
      await finish(page, answerOf(text));
      await page.waitForFunction(() => !document.getElementById('assistant-input').disabled, null, WAIT);
      await sameAsFullRender(page, `${JSON.stringify(text.slice(0, 20))} finished`);
    }
    // What the sanitiser takes out stays out when the reply is rendered whole.
    assert.equal(await page.locator('#pavin-messages-area img').count(), 0);
    assert.equal(await page.locator('#pavin-messages-area .external-image-link').count(), 1);
    await page.close();
  });

  it('a copy button keeps working after later messages', async () => {
    const { page } = await openChat();
    await turn(page, 'code please', '```python\nprint("hi")\n```');
    await turn(page, 'more', 'Later text');
    await turn(page, 'again', 'Even later');
    const button = page.locator('.code-copy-btn').first();
    const buttonTexts = await watchTexts(page, '.code-copy-btn');
    await button.click();
    await buttonTexts('Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'print("hi")');
    await page.waitForFunction(() => document.querySelector('.code-copy-btn').textContent === 'Copy', null, WAIT);
    await page.close();
  });

  it('wheeling up pauses following the stream; scrolling back to the end resumes it', async () => {
    const { page } = await openChat({ height: 600 });
    for (let i = 0; i < 4; i += 1) await turn(page, `q${i}`, `${'long line\n\n'.repeat(20)}`);
    await send(page, 'stream');
    const atEnd = () => page.evaluate(() => {
      const a = document.getElementById('pavin-messages-area');
      return a.scrollHeight - a.scrollTop - a.clientHeight <= 8;
    });
    const area = page.locator('#pavin-messages-area');
    await area.hover();
    await page.mouse.wheel(0, -400);
    await page.waitForFunction(() => window.app.assistantInterface.scrollManager.userPaused, null, WAIT);
    for (let i = 0; i < 6; i += 1) {
      await emit(page, 'azure-chat-stream-chunk', 'more text\n\n'.repeat(5));
      await page.waitForTimeout(160);
      await nextFrame(page);
    }
    assert.equal(await atEnd(), false);
    await area.evaluate((a) => { a.scrollTop = a.scrollHeight; });
    await page.waitForFunction(() => !window.app.assistantInterface.scrollManager.userPaused, null, WAIT);
    await page.waitForTimeout(160);
    await emit(page, 'azure-chat-stream-chunk', 'more text\n\n'.repeat(10));
    await nextFrame(page);
    assert.equal(await atEnd(), true);
    await page.close();
  });
});
