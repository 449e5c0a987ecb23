// scripts/check_layers.sh on small trees: a clean one passes, and each fault it is there to
// find fails it with a line that names the file, what it reaches and both layers; the
// repository itself passes, and a copy of it with a planted include fails naming it.
//   node --test check_layers.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repository = fileURLToPath(new URL('../..', import.meta.url));
const script = join(repository, 'scripts', 'check_layers.sh');

// A tree in the repository's shape where every layer includes the one below it, every allowed
// crossing is used, and the libraries link as their files include.
const clean = {
  'records/json.hpp': '#pragma once\n',
  'records/CMakeLists.txt': 'velto_library(velto_records DEPS nlohmann_json::nlohmann_json)\n',
  'src/platform/url.hpp': '#include "records/json.hpp"\n',
  'src/platform/CMakeLists.txt': 'velto_library(velto_platform DEPS velto_records)\n',
  'src/framework/app_handle.hpp': '#include "platform/url.hpp"\n',
  'src/framework/CMakeLists.txt': 'velto_library(velto_framework DEPS velto_platform)\n',
  'src/framework/gtk/gtk_backend.cpp': '#include "framework/app_handle.hpp"\n',
  // A folder's private parts, used inside it and below it.
  'src/framework/detail/core.hpp': '#include "framework/app_handle.hpp"\n',
  'src/framework/core.cpp': '#include "detail/core.hpp"\n',
  'src/framework/gtk/detail/gtk_internal.hpp': '#include <framework/detail/core.hpp>\n',
  'src/framework/gtk/gtk_window.cpp': '#include "framework/gtk/detail/gtk_internal.hpp"\n',
  'src/links/deep_link.cpp': '#include "framework/app_handle.hpp"\n',
  'src/state/app_state.hpp': '#include "framework/app_handle.hpp"\n',
  'src/chat/azure_api/client.hpp': '#include "records/json.hpp"\n',
  'src/chat/azure_api/CMakeLists.txt': 'velto_library(velto_azure_api DEPS velto_records)\n',
  'src/chat/tool_server.hpp': '#include "state/app_state.hpp"\n',
  'src/chat/registry.hpp': '#include "chat/azure_api/client.hpp"\n',
  // A path beside the including file, as the compiler finds it first.
  'src/chat/registry.cpp': '#include "registry.hpp"\n#include "tool_server.hpp"\n',
  'src/chat/CMakeLists.txt': 'velto_library(velto_chat DEPS velto_state velto_azure_api spdlog::spdlog)\n',
  'src/installation/server_lookup.hpp': '#include "build_settings.hpp"\n',
  'src/mcp/commands.cpp': '#include "chat/tool_server.hpp"\n#include "installation/server_lookup.hpp"\n#include "links/deep_link.hpp"\n',
  'src/mcp/CMakeLists.txt': [
    '# A comment may name anything: velto_app, TARGET_EXISTS.',
    'velto_library(velto_mcp',
    '  DEPS velto_chat velto_installation velto_build_settings)',
    'target_compile_definitions(velto_mcp PRIVATE ASIO_STANDALONE)', ''].join('\n'),
  'src/app/main.cpp': '#include "mcp/commands.hpp"\n#include "framework/gtk/gtk_backend.hpp"\n#include "page_csp.hpp"\n',
  'src/app/CMakeLists.txt': 'add_executable(velto main.cpp)\ntarget_link_libraries(velto PRIVATE velto_mcp velto_chat)\n',
  'cmake/settings.cmake': 'add_library(velto_build_settings INTERFACE)\n',
  'tests/mcp/CMakeLists.txt': 'velto_test(velto_mcp_tests SOURCES a.cpp DEPS velto_app)\n',
  // The page: each layer imports the one below it, in each form an import takes.
  'ui/src/lib/shared/el.js': 'export const el = 1;\n',
  'ui/src/lib/framework/core.js': "import { el } from '../shared/el.js';\n",
  'ui/src/state/AppStateManager.js': "import { el } from '/src/lib/shared/el.js';\n",
  'ui/src/services/desktop.js': "import {\n  invoke,\n} from '../lib/framework/core.js';\nexport * from '../state/AppStateManager.js';\n",
  'ui/src/chat/Composer.js': "import '../services/desktop.js';\nimport { marked } from 'marked';\n",
  'ui/src/chat/feedback/Feedback.js': "import { Composer } from '../Composer.js';\n",
  'ui/src/settings/Settings.js': "const c = () => import('../chat/Composer.js');\n",
  'ui/src/app/App.js': "import '../settings/Settings.js';\n",
  'ui/src/main.js': "import './app/App.js';\n",
};

function check(changes = {}) {
  const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-layers-'));
  try {
    for (const [path, text] of Object.entries({ ...clean, ...changes })) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const run = spawnSync('bash', [script, root], { encoding: 'utf8' });
    return { status: run.status, faults: run.stdout.split('\n').filter((line) => line.startsWith('layers: ')) };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('a tree in order passes', () => {
  const { status, faults } = check();
  assert.deepEqual(faults, []);
  assert.equal(status, 0);
});

test('each fault fails the check, named with its file, what it reaches and both layers', () => {
  // [what the tree gets, the one fault line expected]
  const cases = [
    [{ 'src/state/app_state_sync.cpp': '#include "mcp/client.hpp"\n', 'src/mcp/client.hpp': '' },
      'src/state/app_state_sync.cpp: #include "mcp/client.hpp" runs up from state to subsystem mcp'],
    [{ 'src/auth_server/commands.cpp': '#include "app/deep_link.hpp"\n', 'src/app/deep_link.hpp': '' },
      'src/auth_server/commands.cpp: #include "app/deep_link.hpp" runs up from subsystem auth_server to app'],
    [{ 'src/framework/plugins.cpp': '  #  include "build_settings.hpp"\n' },
      'src/framework/plugins.cpp: #include "build_settings.hpp" runs up from framework to build-settings'],
    [{ 'src/framework/core.cpp': '#include "framework/gtk/gtk_backend.cpp"\n' },
      'src/framework/core.cpp: #include "framework/gtk/gtk_backend.cpp" runs up from framework to back-end gtk'],
    [{ 'records/json.hpp': '#include "platform/url.hpp"\n' },
      'records/json.hpp: #include "platform/url.hpp" runs up from records to platform'],
    [{ 'src/mcp/commands.cpp': '#include "chat/registry.hpp"\n' },
      'src/mcp/commands.cpp: #include "chat/registry.hpp" crosses from subsystem mcp to subsystem chat outside the listed crossings'],
    [{ 'src/chat/azure_api/client.hpp': '#include "chat/tool_server.hpp"\n' },
      'src/chat/azure_api/client.hpp: #include "chat/tool_server.hpp" crosses from subsystem azure_api to subsystem chat outside the listed crossings'],
    [{ 'src/framework/headless/headless.cpp': '#include "framework/gtk/gtk_backend.cpp"\n' },
      'src/framework/headless/headless.cpp: #include "framework/gtk/gtk_backend.cpp" crosses from back-end headless to back-end gtk outside the listed crossings'],
    [{ 'src/shell/setup.cpp': '#include "records/json.hpp"\n' },
      'src/shell/setup.cpp: in no layer'],
    [{ 'src/chat/CMakeLists.txt': 'velto_library(velto_chat DEPS velto_state velto_azure_api velto_mcp)\n' },
      'src/chat/CMakeLists.txt: velto_chat links velto_mcp crosses from subsystem chat to subsystem mcp outside the listed crossings'],
    [{ 'src/state/CMakeLists.txt': 'velto_library(velto_state\n  DEPS velto_framework\n  velto_chat)\n' },
      'src/state/CMakeLists.txt: velto_state links velto_chat runs up from state to subsystem chat'],
    [{ 'src/app/CMakeLists.txt': 'add_executable(velto main.cpp)\ntarget_compile_definitions(velto_mcp PRIVATE X=1)\n' },
      'src/app/CMakeLists.txt: changes velto_mcp, which src/mcp/CMakeLists.txt defines'],
    [{ 'src/mcp/CMakeLists.txt': 'velto_library(velto_mcp DEPS $<$<TARGET_EXISTS:velto_chat>:velto_chat>)\n' },
      'src/mcp/CMakeLists.txt: uses TARGET_EXISTS; a library lists the libraries its files include'],
    // every include form the compiler takes
    [{ 'src/links/deep_link.cpp': '#include <chat/registry.hpp>\n' },
      'src/links/deep_link.cpp: #include <chat/registry.hpp> runs up from links to subsystem chat'],
    [{ 'src/links/deep_link.cpp': '#include "../chat/./registry.hpp"\n' },
      'src/links/deep_link.cpp: #include "../chat/./registry.hpp" runs up from links to subsystem chat'],
    // ... continued onto the next line, in the directive or in the name
    [{ 'src/links/deep_link.cpp': '#include \\\n  "chat/registry.hpp"\n' },
      'src/links/deep_link.cpp: #include "chat/registry.hpp" runs up from links to subsystem chat'],
    [{ 'src/links/deep_link.cpp': '#  inc\\\nlude <chat/regi\\\nstry.hpp>\n' },
      'src/links/deep_link.cpp: #include <chat/registry.hpp> runs up from links to subsystem chat'],
    // headers named .inl or .ipp
    [{ 'src/state/app_state.inl': '#include "mcp/client.hpp"\n', 'src/mcp/client.hpp': '' },
      'src/state/app_state.inl: #include "mcp/client.hpp" runs up from state to subsystem mcp'],
    [{ 'src/chat/registry.cpp': '#include "registry.ipp"\n', 'src/chat/registry.ipp': '#include "../app/deep_link.hpp"\n', 'src/app/deep_link.hpp': '' },
      'src/chat/registry.ipp: #include "../app/deep_link.hpp" runs up from subsystem chat to app'],
    // ... and a computed include, which names no file the check could follow
    [{ 'src/chat/registry.cpp': '#include VELTO_REGISTRY_HEADER\n' },
      'src/chat/registry.cpp: #include VELTO_REGISTRY_HEADER names no file in quotes or angle brackets, which the check cannot follow'],
    // private parts from outside their folder
    [{ 'src/mcp/commands.cpp': '#include "framework/detail/core.hpp"\n' },
      'src/mcp/commands.cpp: #include "framework/detail/core.hpp" reaches src/framework/detail/core.hpp, private to src/framework/'],
    [{ 'src/app/main.cpp': '#include <framework/gtk/detail/gtk_internal.hpp>\n' },
      'src/app/main.cpp: #include <framework/gtk/detail/gtk_internal.hpp> reaches src/framework/gtk/detail/gtk_internal.hpp, private to src/framework/gtk/'],
    // ... and from inside it through a header outside detail/, whose includers would see them
    [{ 'src/framework/gtk/gtk_backend.hpp': '#include "detail/gtk_internal.hpp"\n' },
      'src/framework/gtk/gtk_backend.hpp: #include "detail/gtk_internal.hpp" reaches src/framework/gtk/detail/gtk_internal.hpp, private to src/framework/gtk/, from a header outside detail/'],
    [{ 'src/framework/gtk/gtk_backend.ipp': '#include "detail/gtk_internal.hpp"\n' },
      'src/framework/gtk/gtk_backend.ipp: #include "detail/gtk_internal.hpp" reaches src/framework/gtk/detail/gtk_internal.hpp, private to src/framework/gtk/, from a header outside detail/'],
    [{ 'src/framework/app_handle.hpp': '#include "platform/url.hpp"\n#include "framework/builder.hpp"\n',
       'src/framework/builder.hpp': '#include "framework/detail/core.hpp"\n' }, [
      'src/chat/tool_server.hpp: #include "state/app_state.hpp" reaches src/framework/detail/core.hpp through src/state/app_state.hpp -> src/framework/app_handle.hpp -> src/framework/builder.hpp, private to src/framework/, from a header outside detail/',
      'src/framework/app_handle.hpp: #include "framework/builder.hpp" reaches src/framework/detail/core.hpp through src/framework/builder.hpp, private to src/framework/, from a header outside detail/',
      'src/framework/builder.hpp: #include "framework/detail/core.hpp" reaches src/framework/detail/core.hpp, private to src/framework/, from a header outside detail/',
      'src/state/app_state.hpp: #include "framework/app_handle.hpp" reaches src/framework/detail/core.hpp through src/framework/app_handle.hpp -> src/framework/builder.hpp, private to src/framework/, from a header outside detail/',
    ]],
    // the page
    [{ 'ui/src/chat/Composer.js': "import { invoke } from '../lib/framework/core.js';\n" },
      "ui/src/chat/Composer.js: import '../lib/framework/core.js' reaches the native side (ui/src/lib/framework/), which only ui/src/services/ calls"],
    [{ 'ui/src/lib/shared/el.js': "export { desktop } from '../../services/desktop.js';\n" },
      "ui/src/lib/shared/el.js: import '../../services/desktop.js' runs up from lib to services"],
    [{ 'ui/src/services/desktop.js': "const s = await import('/src/settings/Settings.js');\n" },
      "ui/src/services/desktop.js: import '/src/settings/Settings.js' runs up from services to screens"],
    [{ 'ui/src/app/App.js': "import {\n  start,\n} from '../main.js';\n" },
      "ui/src/app/App.js: import '../main.js' runs up from app to entry"],
    // every way an import may be laid out
    [{ 'ui/src/chat/Composer.js': "import {\n  a,\n  b } from '../lib/framework/core.js';\n" },
      "ui/src/chat/Composer.js: import '../lib/framework/core.js' reaches the native side (ui/src/lib/framework/), which only ui/src/services/ calls"],
    [{ 'ui/src/chat/Composer.js': "import {\n  invoke,\n}\nfrom '../lib/framework/core.js';\n" },
      "ui/src/chat/Composer.js: import '../lib/framework/core.js' reaches the native side (ui/src/lib/framework/), which only ui/src/services/ calls"],
    [{ 'ui/src/services/desktop.js': "const s = () => import(\n  '/src/settings/Settings.js'\n);\n" },
      "ui/src/services/desktop.js: import '/src/settings/Settings.js' runs up from services to screens"],
    [{ 'ui/src/chat/Composer.js': "const a = 1; import { invoke } from '../lib/framework/core.js';\n" },
      "ui/src/chat/Composer.js: import '../lib/framework/core.js' reaches the native side (ui/src/lib/framework/), which only ui/src/services/ calls"],
    // ... and a file that is no module, whose imports the check cannot read
    [{ 'ui/src/chat/Composer.js': "} from '../lib/framework/core.js';\n" },
      'ui/src/chat/Composer.js: cannot be read as a module (Parse error @:1:1), so its imports go unchecked'],
    [{ 'ui/src/widgets/Button.js': '' }, 'ui/src/widgets/Button.js: in no layer'],
  ];
  for (const [changes, expected] of cases) {
    const { status, faults } = check(changes);
    const lines = [expected].flat().map((line) => `layers: ${line}`);
    assert.deepEqual(faults.sort(), lines.sort(), Object.keys(changes).join(', '));
    assert.equal(status, 1, lines[0]);
  }
});

test('the repository itself is in order', () => {
  const run = spawnSync('bash', [script], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});

test('a copy of the repository with planted includes fails, naming each', () => {
  const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'velto-layers-copy-'));
  try {
    for (const part of ['records', 'src', 'cmake', 'CMakeLists.txt', 'ui/src'])
      cpSync(join(repository, part), join(root, part), { recursive: true });
    appendFileSync(join(root, 'src/update/commands/commands.cpp'), '\n#include <framework/detail/backend.hpp>\n');
    appendFileSync(join(root, 'src/chat/service.cpp'), '\n#include "../app/app_context.hpp"\n');
    appendFileSync(join(root, 'ui/src/chat/Composer.js'), "\nimport { invoke } from '../lib/framework/core.js';\n");
    // A public header of the framework that reaches its private parts, and a header above it.
    appendFileSync(join(root, 'src/framework/version.hpp'), '\n#include "framework/detail/core.hpp"\n');
    writeFileSync(join(root, 'src/app/planted.hpp'), '#pragma once\n#include "framework/version.hpp"\n');
    const run = spawnSync('bash', [script, root], { encoding: 'utf8' });
    const faults = run.stdout.split('\n').filter((line) => line.startsWith('layers: '));
    assert.deepEqual(faults.sort(), [
      'layers: src/app/planted.hpp: #include "framework/version.hpp" reaches src/framework/detail/core.hpp through src/framework/version.hpp, private to src/framework/, from a header outside detail/',
      'layers: src/chat/service.cpp: #include "../app/app_context.hpp" runs up from subsystem chat to app',
      'layers: src/framework/version.hpp: #include "framework/detail/core.hpp" reaches src/framework/detail/core.hpp, private to src/framework/, from a header outside detail/',
      'layers: src/update/commands/commands.cpp: #include <framework/detail/backend.hpp> reaches src/framework/detail/backend.hpp, private to src/framework/',
      "layers: ui/src/chat/Composer.js: import '../lib/framework/core.js' reaches the native side (ui/src/lib/framework/), which only ui/src/services/ calls",
    ]);
    assert.equal(run.status, 1);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
