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
// line larger than a string may be is still taken whole: an answer too large to parse comes as
// { raw } (its line), and one past 1 GiB as { head, length } (its first bytes and its size). `limit` (bytes) caps the process's address space (prlimit --as), so that a
// run that would take more memory than the machine should give ends there. When the process
// ends, the calls still waiting answer { ended: signal or exit code }.
export async function startHeadless(headless, { limit } = {}) {
  const { world, env } = headlessWorld('velto-bench-');
  const [program, args] = limit ? ['prlimit', [`--as=${limit}`, '--', headless]] : [headless, []];
  const app = spawn(program, args, { cwd: world, stdio: ['pipe', 'pipe', 'ignore'], env });
  const waiting = new Map();
  let ended;
  app.once('exit', (code, signal) => {
    ended = signal ?? code;
    for (const resolve of waiting.values()) resolve({ ended, arrived: performance.now() });
  });
  let pieces = [];
  let held = 0;
  let big;  // the head of a line past the size kept, and its length
  const keep = (piece) => {
    if (big) { big.length += piece.length; return; }
    pieces.push(piece);
    held += piece.length;
    if (held > 1 << 30) {
      big = { head: Buffer.concat(pieces).subarray(0, 64).toString('latin1'), length: held };
      pieces = [];
    }
  };
  app.stdout.on('data', (chunk) => {
    for (let from = 0; ;) {
      const end = chunk.indexOf(10, from);
      if (end < 0) { keep(chunk.subarray(from)); break; }
      keep(chunk.subarray(from, end));
      from = end + 1;
      const arrived = performance.now();
      if (big) {
        const id = Number(/^\{"id":(\d+)/.exec(big.head)?.[1]);
        waiting.get(id)?.({ ...big, arrived });
        big = undefined;
        held = 0;
        continue;
      }
      const line = Buffer.concat(pieces);
      pieces = [];
      held = 0;
      const head = line.subarray(0, 64).toString('latin1');
      if (head.startsWith('{"bytes":"')) {
        // {"bytes":"...","id":N}
        const close = line.lastIndexOf('","id":');
        const id = Number(line.subarray(close + 7, line.length - 1).toString());
        const bytes = Buffer.from(line.subarray(10, close).toString('latin1'), 'base64');
        waiting.get(id)?.({ bytes, arrived });
      } else if (line.length > 64 * 1048576 && head.startsWith('{"id":')) {
        const id = Number(/^\{"id":(\d+)/.exec(head)?.[1]);
        waiting.get(id)?.({ raw: line, arrived });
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
    const answered = ended === undefined ? new Promise((resolve) => waiting.set(id, resolve))
      : Promise.resolve({ ended, arrived: performance.now() });
    const started = performance.now();
    await write(id);
    const answer = await answered;
    waiting.delete(id);
    return { ...answer, took: answer.arrived - started };
  };
  const send = (text) => new Promise((resolve) => {
    if (ended !== undefined || app.stdin.write(text)) resolve(); else app.stdin.once('drain', resolve);
  });
  app.stdin.on('error', () => {});  // written after the process ended
  const simple = (cmd, args) => call((id) => send(`${JSON.stringify({ id, cmd, args })}\n`));
  const temp = (await simple('plugin:path|resolve_directory', { directory: 12 })).ok;
  const stop = async () => {
    app.stdin.end();
    if (ended === undefined)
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
