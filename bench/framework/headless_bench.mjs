// The benchmarks' velto-headless: a fresh one in a private world, its calls by id and its memory
// as the kernel counts it.
import { spawn } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { headlessWorld } from '../../tests/support/headless_world.mjs';

export const status = (pid, field) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]) * 1024;
};

// One velto-headless in a private world; answers are read from its output as buffers, so that a
// line larger than a string may be is still taken whole.
export async function startHeadless(headless) {
  const { world, env } = headlessWorld('velto-bench-');
  const app = spawn(headless, [], { cwd: world, stdio: ['pipe', 'pipe', 'ignore'], env });
  const waiting = new Map();
  let pieces = [];
  app.stdout.on('data', (chunk) => {
    for (let from = 0; ;) {
      const end = chunk.indexOf(10, from);
      if (end < 0) { pieces.push(chunk.subarray(from)); break; }
      pieces.push(chunk.subarray(from, end));
      const line = Buffer.concat(pieces);
      pieces = [];
      from = end + 1;
      const arrived = performance.now();
      const head = line.subarray(0, 64).toString('latin1');
      if (head.startsWith('{"bytes":"')) {
        // {"bytes":"...","id":N}
        const close = line.lastIndexOf('","id":');
        const id = Number(line.subarray(close + 7, line.length - 1).toString());
        const bytes = Buffer.from(line.subarray(10, close).toString('latin1'), 'base64');
        waiting.get(id)?.({ bytes, arrived });
      } else {
        let message;
        try { message = JSON.parse(line.toString()); } catch { continue; }
        if (message.id !== undefined) waiting.get(message.id)?.({ ...message, arrived });
      }
    }
  });
  let next = 1;
  // `write` puts the line on standard input, in pieces when it is given as a function of a sink.
  const call = async (write) => {
    const id = next++;
    const answered = new Promise((resolve) => waiting.set(id, resolve));
    const started = performance.now();
    await write(id);
    const answer = await answered;
    waiting.delete(id);
    return { ...answer, took: answer.arrived - started };
  };
  const send = (text) => new Promise((resolve) => { if (app.stdin.write(text)) resolve(); else app.stdin.once('drain', resolve); });
  const simple = (cmd, args) => call((id) => send(`${JSON.stringify({ id, cmd, args })}\n`));
  const temp = (await simple('plugin:path|resolve_directory', { directory: 12 })).ok;
  const stop = async () => {
    app.stdin.end();
    await new Promise((resolve) => { app.once('exit', resolve); setTimeout(() => { app.kill('SIGKILL'); resolve(); }, 30_000).unref(); });
    rmSync(world, { recursive: true, force: true });
  };
  return { app, call, send, simple, temp, stop };
}

// Resets the peak to what the process holds now; answers that idle figure.
export const idleOf = (pid) => {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  return status(pid, 'VmRSS');
};
