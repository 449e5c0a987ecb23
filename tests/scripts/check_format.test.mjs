// scripts/check_format.sh on a small tree with the repository's .clang-format: files as
// clang-format 14 writes them pass, and each one that differs fails the check, named.
//   node --test check_format.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repository = fileURLToPath(new URL('../..', import.meta.url));
const script = join(repository, 'scripts', 'check_format.sh');

const formatted = {
  'records/text.hpp': '#pragma once\n\nnamespace velto {\n\nint twice(int n);\n\n}  // namespace velto\n',
  'src/app/main.cpp': 'int main() {\n    return 0;\n}\n',
  'tests/app/main_test.cpp': '#include <string>\n\nstruct Name {\n    std::string text() const { return "velto"; }\n};\n',
  'bench/app/main_bench.cpp': 'int bench() {\n    return 1;\n}\n',
  // Not C++: never read.
  'src/framework/bridge/ipc_bridge.js': 'const  x=1\n',
  'src/update/publisher.cpp.in': 'int  x=@VALUE@;\n',
};

function check(changes = {}) {
  const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-format-'));
  try {
    copyFileSync(join(repository, '.clang-format'), join(root, '.clang-format'));
    for (const [path, text] of Object.entries({ ...formatted, ...changes })) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const run = spawnSync('bash', [script, root], { encoding: 'utf8' });
    return { status: run.status, faults: run.stdout.split('\n').filter((line) => line.startsWith('format: ')), out: run.stdout };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('files as clang-format writes them pass', () => {
  const { status, faults, out } = check();
  assert.deepEqual(faults, [], out);
  assert.equal(status, 0, out);
});

test('each file that differs fails the check, named', () => {
  const { status, faults } = check({
    'src/app/main.cpp': 'int main(){return 0;}\n',
    'records/text.hpp': '#pragma once\nnamespace velto {\nint twice( int n );\n}\n',
    'tests/app/extra.h': '#include <b>\n#include <a>\n',
    'tools/embed/main.cpp': 'int main() { return 0; }\n',
  });
  assert.deepEqual(faults, [
    'format: records/text.hpp differs from .clang-format',
    'format: src/app/main.cpp differs from .clang-format',
    'format: tests/app/extra.h differs from .clang-format',
    'format: tools/embed/main.cpp differs from .clang-format',
  ]);
  assert.equal(status, 1);
});
