// The page's file module over the framework's real bridge, relayed to a velto-headless child:
// writeFile sends its bytes as the call's raw body with the path and options as headers, and
// readFile gives them back as they were.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../browser/chromium.mjs';
import { relayPage, startHeadless } from '../../browser/headless_relay.mjs';
import { servePage } from './serve_page.mjs';
import { WAIT } from './page_harness.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
let server;
let browser;
let app;
before(async () => {
  assert.ok(process.env.VELTO_HEADLESS, 'VELTO_HEADLESS names the velto-headless to relay to');
  server = await servePage(root);
  browser = await launchChromium();
  app = await startHeadless(process.env.VELTO_HEADLESS);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await app?.stop();
});

describe('files through the real bridge', () => {
  it('writeFile sends raw bytes with headers, and readFile reads them back', async () => {
    const page = await relayPage(browser.context, app);
    await page.goto(`${server.url}tests/ui/browser/pages/fs_bytes.html`);
    await page.waitForFunction(() => window.fsModule, null, WAIT);
    const name = 'relay 100% é.bin';
    const got = await page.evaluate(async (name) => {
      const { writeFile, readFile, BaseDirectory } = window.fsModule;
      // Every byte value, then a run long enough to span many of the transports' pieces.
      const data = new Uint8Array(300_000);
      for (let i = 0; i < data.length; i++) data[i] = i < 256 ? i : (i * 2654435761) >>> 24;
      await writeFile(name, data, { baseDir: BaseDirectory.Temp });
      await writeFile(name, new Uint8Array([1, 2, 3]), { baseDir: BaseDirectory.Temp, append: true });
      const back = await readFile(name, { baseDir: BaseDirectory.Temp });
      const expected = new Uint8Array(data.length + 3);
      expected.set(data);
      expected.set([1, 2, 3], data.length);
      return { length: back.length, same: back.length === expected.length && back.every((b, i) => b === expected[i]) };
    }, name);
    assert.deepEqual(got, { length: 300_003, same: true });

    const writes = app.sent.filter((line) => line.cmd === 'plugin:fs|write_file');
    assert.equal(writes.length, 2);
    for (const line of writes) {
      assert.equal(typeof line.bytes, 'string', 'the bytes go as the raw payload');
      assert.equal(line.args, undefined);
      assert.equal(line.headers.path, encodeURIComponent(name));
    }
    assert.deepEqual(writes.map((line) => JSON.parse(line.headers.options)), [{ baseDir: 12 }, { baseDir: 12, append: true }]);

    const temp = (await app.call({ cmd: 'plugin:path|resolve_directory', args: { directory: 12 } })).ok;
    const onDisk = readFileSync(join(temp, name));
    assert.equal(onDisk.length, 300_003);
    assert.deepEqual([...onDisk.subarray(0, 4)], [0, 1, 2, 3]);
    assert.deepEqual([...onDisk.subarray(-3)], [1, 2, 3]);
  });

  it('a refused write rejects with the native error text', async () => {
    const page = await relayPage(browser.context, app);
    await page.goto(`${server.url}tests/ui/browser/pages/fs_bytes.html`);
    await page.waitForFunction(() => window.fsModule, null, WAIT);
    const error = await page.evaluate(() => window.fsModule.writeFile('/etc/velto-relay.bin', new Uint8Array([1]))
      .then(() => 'written', (e) => String(e)));
    assert.equal(error, 'forbidden path: /etc/velto-relay.bin');
  });
});
