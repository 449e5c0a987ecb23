import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Marked } from '../../../ui/node_modules/marked/lib/marked.esm.js';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { AzureConversationService, USAGE_DEFAULTS } from '../../../ui/src/services/azureConversationService.js';
import { detectStructuredContent } from '../../../ui/src/chat/rendering/detectStructuredContent.js';
import { DynamicChart } from '../../../ui/src/chat/rendering/DynamicChart.js';
import { TableRenderer } from '../../../ui/src/chat/rendering/TableRenderer.js';
import { MarkdownRenderer } from '../../../ui/src/chat/rendering/MarkdownRenderer.js';
import { sanitizeHtml } from '../../../ui/src/chat/rendering/sanitize.js';
import { FeedbackService, _detectCategory } from '../../../ui/src/chat/feedback/FeedbackService.js';
import { buildGreeting, showGreeting } from '../../../ui/src/chat/greeting.js';
import { ToolsManager } from '../../../ui/src/chat/ToolsManager.js';
import { generateTestMessage } from '../../../ui/src/chat/visualizationExamples.js';

const quiet = () => ['log', 'warn', 'error', 'debug'].forEach((m) => vi.spyOn(console, m).mockImplementation(() => {}));
beforeEach(quiet);

describe('detectStructuredContent', () => {
  const table = '{"headers":["a"],"rows":[[1]]}';
  const chart = '{"chart_type":"bar","labels":["x"],"datasets":[{"label":"n","data":[1]}]}';
  it.each([
    ['a whole JSON table record', `{"type":"table","data":${table}}`, { type: 'table', data: JSON.parse(table) }],
    ['a whole JSON record of another type', '{"type":"note","data":{}}', { type: 'markdown', content: '{"type":"note","data":{}}' }],
    ['text, a table block, text', `one\n\`\`\`table\n${table}\n\`\`\`\ntwo`,
      { type: 'table', data: JSON.parse(table), remainingContent: 'one\n\ntwo' }],
    ['a block opened with CR LF', `\`\`\`table\r\n${table}\n\`\`\``, { type: 'markdown', content: `\`\`\`table\r\n${table}\n\`\`\`` }],
    ['two table blocks', `\`\`\`table\n${table}\n\`\`\`\n\`\`\`table\n${table}\n\`\`\``,
      { type: 'table', data: JSON.parse(table), remainingContent: `\`\`\`table\n${table}\n\`\`\`` }],
    ['a broken table then a chart', `\`\`\`table\n{broken\n\`\`\`\n\`\`\`chart\n${chart}\n\`\`\``,
      { type: 'chart', data: JSON.parse(chart), remainingContent: '```table\n{broken\n```' }],
    ['a table wins over an earlier chart', `\`\`\`chart\n${chart}\n\`\`\`\n\`\`\`table\n${table}\n\`\`\``,
      { type: 'table', data: JSON.parse(table), remainingContent: `\`\`\`chart\n${chart}\n\`\`\`` }],
    ['a block whose replacement text holds $ patterns', `$& \`\`\`table\n${table}\n\`\`\` $'`,
      { type: 'table', data: JSON.parse(table), remainingContent: "$&  $'" }],
  ])('%s', (_, text, expected) => {
    expect(detectStructuredContent(text)).toEqual(expected);
  });

  it('logs a block that is no JSON', () => {
    detectStructuredContent('```table\nnope\n```');
    expect(console.error).toHaveBeenCalledWith('Failed to parse table:', expect.anything());
  });
});

describe('charts and tables', () => {
  const config = (data) => JSON.parse(DynamicChart.create(data).querySelector('canvas').getAttribute('data-chart-config'));
  const base = { labels: ['a', 'b'], datasets: [{ label: 'n', data: [1, 2] }] };

  it('types by name ignoring case; unknown names warn and draw bars', () => {
    expect(['Line', 'polarArea', 'POLARAREA', 'scatter', 'Bubble', 'pie'].map(DynamicChart.normalizeChartType))
      .toEqual(['line', 'polarArea', 'polarArea', 'scatter', 'bubble', 'pie']);
    expect(DynamicChart.normalizeChartType('area')).toBe('bar');
    expect(console.warn).toHaveBeenCalledWith("Unknown chart type: area, defaulting to 'bar'");
  });

  it('axis titles only for cartesian kinds and only when labelled; the palette wraps after ten', () => {
    const bar = config({ ...base, chart_type: 'bar', x_axis_label: '', y_axis_label: 'kg', title: 'Load' });
    expect(bar.options.scales).toEqual({ x: { title: { display: false, text: '' } }, y: { title: { display: true, text: 'kg' } } });
    expect(bar.options.plugins.title).toEqual({ display: true, text: 'Load', font: { size: 16, weight: 'bold' } });
    expect(bar.data.datasets[0]).toMatchObject({ borderColor: '#1976d2', borderWidth: 2, fill: false });
    expect(config({ ...base, chart_type: 'pie' }).options.scales).toBeUndefined();
    const twelve = config({ chart_type: 'line', labels: [], datasets: [{ label: 'n', data: Array(12).fill(1) }] });
    const colors = twelve.data.datasets[0].backgroundColor;
    expect(colors).toHaveLength(12);
    expect(colors.slice(10)).toEqual(colors.slice(0, 2));
    expect(colors[0]).toBe('rgba(255, 99, 132, 0.6)');
    expect(colors[9]).toBe('rgba(99, 255, 132, 0.6)');
    expect(config({ ...base, chart_type: 'scatter' }).data.datasets[0].data).toEqual([{ x: 0, y: 1 }, { x: 1, y: 2 }]);
  });

  it.each([
    ['no data', null], ['no rows', { headers: ['a'] }], ['rows of objects', { headers: ['a'], rows: [{ a: 1 }] }],
    ['headers not a list', { headers: 'a', rows: [] }],
  ])('a table with %s shows "Invalid table data"', (_, data) => {
    const element = TableRenderer.create(data);
    expect(element.className).toBe('table-error');
    expect(element.textContent).toBe('Invalid table data');
  });

  it('tables take cells as text and rows as they are; invalid charts show their error', () => {
    const element = TableRenderer.create({ title: 'T', headers: ['<b>h</b>'], rows: [['<i>x</i>', 2], []] });
    expect(element.querySelector('th').textContent).toBe('<b>h</b>');
    expect(element.querySelectorAll('b, i')).toHaveLength(0);
    expect([...element.querySelectorAll('tbody tr')].map((r) => r.cells.length)).toEqual([2, 0]);
    expect(DynamicChart.create({ chart_type: 'bar', labels: [], datasets: [{ data: 'x' }] }).textContent).toBe('Invalid chart data');
  });

  it('Markdown keeps single line breaks and wraps code with a copy button', () => {
    const out = MarkdownRenderer.render('one\ntwo\n\n```js\nlet a = 1;\n```');
    expect(out.querySelectorAll('br')).toHaveLength(1);
    expect(out.querySelector('pre.has-copy > button.code-copy-btn').textContent).toBe('Copy');
    expect(out.querySelector('code').className).toContain('language-js');
  });

  it('Markdown makes headings of underlined paragraphs exactly where the library does', () => {
    const library = new Marked({ gfm: true, breaks: true });
    const texts = [
      'Title\n=====\n\nbody', 'Title\n---', 'two\nlines\n   --  \nafter', 'para\n\n---\n', 'para\n    ---',
      'para\n \n===', '[ref]: https://example.com\nTitle\n===', 'one\n= two', 'first\n\nSecond\n-', 'the bolt '.repeat(80),
      '- item\n---', '> quote\n===',
    ];
    for (const text of texts) {
      // The library's own rendering through the same sanitiser, which is not what is compared.
      const expected = document.createElement('div');
      expected.append(sanitizeHtml(library.parse(text)));
      expect(MarkdownRenderer.render(text).innerHTML, JSON.stringify(text)).toBe(expected.innerHTML);
    }
  });
});

describe('conversation service', () => {
  let fake;
  let service;
  let seen;
  const usage = { getUsageStats: () => fake.table.usage() };
  function setUp(chat, usageAnswer = () => ({ userId: 'u', tokensUsed: 1, tokenLimit: 2, remainingTokens: 1, usagePercentage: 50 })) {
    fake = installFakeBridge(window, { chat_send_message: chat, usage: usageAnswer });
    service = new AzureConversationService({ usage });
    seen = [];
    service.setChangeHandler((state) => seen.push({ n: state.messages.length, loading: state.isLoading,
      content: state.messages[1]?.content, usage: state.usageStats }));
  }
  const answer = { success: true, content: 'final', tokens: { input_tokens: 1, output_tokens: 2, total_tokens: 3 }, iterations: 2 };

  it('listens before invoking, keeps a chunk emitted inside the invoke, replaces the text at the end, removes its listeners', async () => {
    let listening;
    setUp((args, bridge) => {
      listening = [bridge.listenerCount('azure-chat-stream-chunk'), bridge.listenerCount('chat-stream')];
      bridge.emit('azure-chat-stream-chunk', 'early ');
      bridge.emit('chat-stream', { type: 'tool_call', tool_name: 'web_search', tool_call_id: 't1' });
      bridge.emit('chat-stream', { type: 'tool_result', tool_call_id: 'nobody', result: 1 });
      bridge.emit('chat-stream', { type: 'tool_error', tool_call_id: 't1', error: 'boom' });
      return answer;
    });
    await service.sendMessage('  hello  ', { maxIterations: 0 });
    const commands = fake.calls.map((c) => c.command);
    expect(commands.slice(0, 3)).toEqual(['plugin:event|listen', 'plugin:event|listen', 'chat_send_message']);
    expect(listening).toEqual([1, 1]);
    expect(fake.callsOf('chat_send_message')[0].args).toEqual({ message: 'hello', userId: 'default_user', maxIterations: 15 });
    const [user, reply] = service.messages;
    expect(user).toMatchObject({ role: 'user', content: 'hello' });
    expect(reply.queryId).toMatch(/^query_\d+_[0-9a-z]{1,9}$/);
    expect(reply).toMatchObject({ isStreaming: false, content: 'final', iterations: 2, tokens: answer.tokens, userQuery: 'hello' });
    expect(reply.responseTimeMs).toBe(reply.endTime - reply.startTime);
    expect(reply.toolCalls).toEqual([{ id: 't1', name: 'web_search', status: 'error', error: 'boom' }]);
    // user, placeholder, loading, chunk, call, unmatched result, error, success, loading off, usage
    expect(seen.map((s) => s.content)).toEqual([undefined, '', '', 'early ', 'early ', 'early ', 'early ', 'final', 'final', 'final']);
    expect(seen.map((s) => s.loading)).toEqual([false, false, true, true, true, true, true, true, false, false]);
    expect(fake.listenerCount('azure-chat-stream-chunk') + fake.listenerCount('chat-stream')).toBe(0);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(2);
  });

  it('a failure adds the error entry and clears loading; blank text changes nothing; the session id is sent', async () => {
    setUp({ reject: 'Max iterations (3) reached without final answer' });
    await service.sendMessage('   ');
    expect(fake.calls).toEqual([]);
    expect(seen).toEqual([]);
    service.setSessionId('session_1_abc');
    await service.sendMessage('go', { maxIterations: 3 });
    expect(fake.callsOf('chat_send_message')[0].args).toEqual({ message: 'go', userId: 'session_1_abc', maxIterations: 3 });
    expect(service.messages.map((m) => m.content)).toEqual(['go', '', 'Error: Max iterations (3) reached without final answer']);
    expect(service.messages[1].isStreaming).toBe(true);
    expect(service.messages[2].error).toBe(true);
    expect(service.isLoading).toBe(false);
    expect(fake.listenerCount('chat-stream')).toBe(0);
  });

  it('unreadable usage gives the defaults; a usage read that never answers leaves the input usable', async () => {
    setUp(answer, () => Promise.reject(new Error('no token')));
    await service.sendMessage('a');
    expect(service.getState().usageStats).toEqual(USAGE_DEFAULTS);
    setUp(answer, () => new Promise(() => {}));
    const turn = service.sendMessage('b');
    await vi.waitFor(() => expect(seen.at(-1)).toMatchObject({ loading: false, content: 'final' }));
    expect(service.isLoading).toBe(false);
    // The turn itself still waits on the read: the input came back without it.
    const waiting = Symbol('waiting');
    expect(await Promise.race([turn, Promise.resolve(waiting)])).toBe(waiting);
  });

  it('a throwing change handler is logged and the turn goes on', async () => {
    setUp(answer);
    service.setChangeHandler(() => { throw new Error('view broke'); });
    await service.sendMessage('x');
    expect(service.messages[1].content).toBe('final');
    expect(console.error).toHaveBeenCalled();
  });
});

describe('rating', () => {
  it.each([
    [[{ name: 'cad_ExportToFormat' }], 'export'],
    [[{ tool_name: 'set_Color' }], 'appearance'],
    [[{ name: 'cad_ReadProperties' }], 'property'],
    [[{ name: 'dimension_check' }], 'dimension'],
    [[{ name: 'web_search' }], 'search'],
    [[{ name: 'cad_ListComponents' }], undefined],
    [[], undefined],
    [undefined, undefined],
  ])('the category of %j is %s', (calls, category) => {
    expect(_detectCategory(calls)).toBe(category);
  });

  const record = {
    queryId: 'q', sessionId: 's', userId: 'u', userQuery: 'a', systemResponse: 'b', systemPromptVersion: 'V2',
    modelVersion: 'unknown', toolCallsJson: '[]', toolsUsedCount: 0, responseTimeMs: 0, executionSuccess: true,
    rating: 4, selectedTags: [],
  };

  it.each([
    [{ ...record, userQuery: null }, 'Failed to submit feedback: Missing required field: userQuery'],
    [{ ...record, rating: 6 }, 'Failed to submit feedback: Rating must be between 1 and 5'],
    [{ ...record, selectedTags: 'x' }, 'Failed to submit feedback: selectedTags must be an array'],
  ])('refuses %j', async (bad, text) => {
    const mutation = vi.fn();
    const service = new FeedbackService('https://x.invalid', { createClient: () => ({ mutation }) });
    await expect(service.submitFeedback(bad)).rejects.toThrow(text);
    expect(mutation).not.toHaveBeenCalled();
  });

  it('sends the record without empty optional fields; without an address it fails', async () => {
    const mutation = vi.fn(async () => ({ feedbackId: 'f1' }));
    const service = new FeedbackService('https://x.invalid', { createClient: () => ({ mutation }) });
    expect(await service.submitFeedback({ ...record, userComment: '', detectedCategory: 'search' })).toEqual({ feedbackId: 'f1' });
    expect(mutation).toHaveBeenCalledWith('feedback:submitFeedback', { ...record, detectedCategory: 'search' });
    await expect(new FeedbackService('').submitFeedback(record)).rejects.toThrow(/^Failed to submit feedback: /);
  });
});

describe('greeting and overview', () => {
  const signedIn = (user) => ({ isAuthenticated: true, user });
  it.each([
    ['Tuesday 04:00, night', new Date(2026, 11, 15, 4), [0.0], 'Still here, <span class="user-name">Ada</span>? Dedication!'],
    ['Tuesday 09:00, morning', new Date(2026, 11, 15, 9), [0.99], 'Hey, <span class="user-name">Ada</span>, let\'s create today!'],
    ['Monday, the weekday set', new Date(2026, 11, 14, 13), [0.1, 0.3], 'Happy Monday, <span class="user-name">Ada</span>! Let&#39;s make it count!'],
    ['Friday, the hour set', new Date(2026, 11, 18, 20), [0.5, 0.0], 'Good evening, <span class="user-name">Ada</span>!'],
  ])('%s', (_, now, draws, expected) => {
    const random = vi.fn();
    for (const d of draws) random.mockReturnValueOnce(d);
    expect(buildGreeting(signedIn({ firstName: 'Ada' }), { now, random }).replace('&#39;', "'"))
      .toBe(expected.replace('&#39;', "'"));
  });

  it('takes the first word of the name when the given name is empty, escaped; shows it bold as text', () => {
    const markup = buildGreeting(signedIn({ firstName: '', name: '<img/src=x>\u00a0 Smith' }),
      { now: new Date(2026, 11, 15, 4), random: () => 0 });
    expect(markup).toBe('Still here, <span class="user-name">&lt;img/src=x&gt;\u00a0</span>? Dedication!');
    const element = document.createElement('div');
    showGreeting(element, markup);
    expect(element.querySelector('strong.user-name').textContent).toBe('<img/src=x>\u00a0');
    expect(element.querySelector('img')).toBeNull();
    expect(buildGreeting({ isAuthenticated: false }, { now: new Date(2026, 11, 15, 4), random: () => 0 })).toBe('Still here? Dedication!');
    showGreeting(element, '');
    expect(element.textContent).toBe('Hello! How can I help you today?');
  });

  it('the overview escapes list lines before adding strong and code', () => {
    const html = new ToolsManager().renderOverviewMarkdown('### <T>\r\n- **<b>x</b>** and `<i>`\r\nplain `c` <s>\r\n');
    expect(html).toBe('<h3 class="tools-overview-title"><i class="fas fa-sparkles"></i>&lt;T&gt;</h3>'
      + '<ul class="tools-overview-list"><li><strong>&lt;b&gt;x&lt;/b&gt;</strong> and <code>&lt;i&gt;</code></li></ul>'
      + '<p class="tools-overview-paragraph">plain <code>c</code> &lt;s&gt;</p>');
  });
});

describe('visualization examples', () => {
  it.each([
    ['table', 'table'], ['bar-chart', 'chart'], ['line-chart', 'chart'], ['pie-chart', 'chart'], ['mixed', 'table'],
  ])('"%s" is detected as a %s', (type, kind) => {
    expect(detectStructuredContent(generateTestMessage(type)).type).toBe(kind);
  });
  it('an unknown type names the valid ones', () => {
    expect(generateTestMessage('x')).toBe('Invalid test type. Use: table, bar-chart, line-chart, pie-chart, mixed, or markdown');
    expect(detectStructuredContent(generateTestMessage('markdown')).type).toBe('markdown');
  });
});
