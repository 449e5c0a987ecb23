import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../fakes/page_bridge.js';
import { BaseDirectory, readFile, writeFile } from '../../../ui/src/lib/framework/fs.js';

afterEach(() => { delete window.__VELTO_IPC__; });

// The native write as the bridge would hand it on: the bytes from the raw payload, the path and
// options from the headers.
function nativeWrite(files) {
  return (args, _fake, options) => {
    if (!(args instanceof Uint8Array)) throw 'write_file expects data as an array of bytes';
    const headers = options?.headers ?? {};
    if (headers.path === undefined) throw 'missing required key path';
    files.set(decodeURIComponent(headers.path), { bytes: Array.from(args), options: JSON.parse(headers.options) });
    return null;
  };
}

describe('writeFile', () => {
  it.each([
    ['a Uint8Array', new Uint8Array([37, 80, 68, 70, 0, 255])],
    ['an ArrayBuffer', new Uint8Array([37, 80, 68, 70, 0, 255]).buffer],
    ['a view into a larger buffer', new Uint8Array([9, 37, 80, 68, 70, 0, 255, 9]).subarray(1, 7)],
    ['a list of numbers', [37, 80, 68, 70, 0, 255]],
  ])('sends %s as the raw payload, the path and options as headers', async (_, data) => {
    const files = new Map();
    const fake = installFakeBridge(window, { 'plugin:fs|write_file': nativeWrite(files) });
    await expect(writeFile('exports/50% off é.bin', data, { baseDir: BaseDirectory.Temp, append: 1 })).resolves.toBeNull();
    const [call] = fake.callsOf('plugin:fs|write_file');
    expect(call.args).toBeInstanceOf(Uint8Array);
    expect(call.options).toEqual({ headers: { path: 'exports%2F50%25%20off%20%C3%A9.bin', options: '{"baseDir":12,"append":true}' } });
    expect(files.get('exports/50% off é.bin')).toEqual({ bytes: [37, 80, 68, 70, 0, 255], options: { baseDir: 12, append: true } });
  });

  it('sends no more than the bytes given: a view of a buffer is not the whole buffer', async () => {
    const fake = installFakeBridge(window, { 'plugin:fs|write_file': null });
    const whole = new Uint8Array(1024).fill(7);
    await writeFile('/tmp/x', whole.subarray(10, 20));
    expect(fake.calls[0].args.byteLength).toBe(10);
    expect(fake.calls[0].options.headers).toEqual({ path: '%2Ftmp%2Fx', options: '{}' });
  });

  it('rejects with the native error and reads back bytes', async () => {
    installFakeBridge(window, {
      'plugin:fs|write_file': { reject: 'forbidden path: /home/u/Desktop/x' },
      'plugin:fs|read_file': new Uint8Array([1, 2, 3]).buffer,
    });
    await expect(writeFile('/home/u/Desktop/x', new Uint8Array([1]))).rejects.toBe('forbidden path: /home/u/Desktop/x');
    expect(Array.from(await readFile('/tmp/y'))).toEqual([1, 2, 3]);
  });
});
