// The benchmarks' memory reading, from /proc.
import { readFileSync, readdirSync } from 'node:fs';

// Resident memory of a process and all its descendants, in bytes.
export function treeRss(root) {
  const parents = new Map();
  const rss = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(name), Number(fields[1]));
      rss.set(Number(name), Number(fields[21]) * 4096);
    } catch { /* ended meanwhile */ }
  }
  let total = 0;
  for (const [pid, bytes] of rss) {
    for (let at = pid; at > 1; at = parents.get(at)) {
      if (at === root) { total += bytes; break; }
      if (!parents.has(at)) break;
    }
  }
  return total;
}

// Resident memory of the process alone, in bytes (0 once it has ended).
export function ownRss(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
  } catch {
    return 0;
  }
}
