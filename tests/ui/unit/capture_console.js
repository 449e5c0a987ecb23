// What the code under test logs, captured afresh for every test of the file that calls this.
import { beforeEach, vi } from 'vitest';

export function captureConsole() {
  const logs = [];
  beforeEach(() => {
    logs.length = 0;
    for (const m of ['log', 'warn', 'error']) {
      vi.spyOn(console, m).mockImplementation((...args) => logs.push(args.map(String).join(' ')));
    }
  });
  return logs;
}
