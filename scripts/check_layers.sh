#!/usr/bin/env bash
# The layer check. The native code is built in layers, each using only itself and the layers
# below it, so that nothing deep down has to know what sits on top of it:
#   records < platform < framework < its back ends (gtk/, headless/) < links < state
#     < the build's settings < the subsystems < app
# The parts of one layer (the two back ends; the subsystems chat, azure_api, mcp, auth_server,
# installation, update, file_operations) stay out of each other but for the crossings below.
# It fails, with a line for each fault, when
#   - an include of a file under records/ or src/, in any form the compiler takes ("...", <...>,
#     relative with ../, continued onto the next lines with a backslash, from a header named
#     .inl or .ipp too), reaches a higher layer, or another part of its own layer;
#   - an include names its file by a macro (#include NAME), which the check cannot follow;
#   - such an include reaches a folder's private parts (a detail/ folder) from outside that
#     folder: src/framework/detail/ is for src/framework/ and what is below it alone;
#   - a header outside every detail/ folder reaches one, by its own include or through the
#     headers it includes: whoever includes the header would see the private parts through it;
#   - a library or program of records/ or src/ links such a library;
#   - a CMake file changes a target that another file defines, or uses $<TARGET_EXISTS>.
# The page (ui/src) has layers of its own, checked the same way by every import form (static,
# dynamic, re-export) however it is laid out, since a module lexer reads them
# (scripts/page_imports.mjs, with the page's es-module-lexer): lib/ (with the static assets and
# the theme) < the store < the services < the screens < app/ (their assembly) < main.js (the
# entry module); and lib/framework/, the native side, is imported by services/ alone. A file the
# lexer cannot read fails the check.
# Usage: scripts/check_layers.sh [root]   (the tree to check, by default this repository)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "${1:-$here/..}"

# prefix, rank, layer, part: the first prefix that starts a path places it. build_settings.hpp,
# generated from cmake/build_settings.hpp.in, holds the application's settings: the layers under
# the subsystems know nothing of the application.
layers='
src/framework/gtk/       4 back-end gtk
src/framework/headless/  4 back-end headless
src/chat/azure_api/      8 subsystem azure_api
records/                 1 records records
src/platform/            2 platform platform
src/framework/           3 framework framework
src/links/               5 links links
src/state/               6 state state
build_settings.hpp       7 build-settings build-settings
src/chat/                8 subsystem chat
src/mcp/                 8 subsystem mcp
src/auth_server/         8 subsystem auth_server
src/installation/        8 subsystem installation
src/update/              8 subsystem update
src/file_operations/     8 subsystem file_operations
src/app/                 9 app app
'
# part, include (a file, or a folder ending in /): the only crossings between parts. A library of
# the part may then link the library the include belongs to.
crossings='
mcp   chat/tool_server.hpp
mcp   installation/server_lookup.hpp
chat  chat/azure_api/
'

sources=$(find records src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.inl' \
  -o -name '*.ipp' -o -name '*.in' \) | sort)
lists=$(find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o -type f \
  \( -name CMakeLists.txt -o -name '*.cmake' \) -print | sed 's|^\./||' | sort)

# The path helpers both checks share: a file's folder, and a path with its "." and ".." steps taken.
paths_awk='
function dir_of(path) { sub(/\/[^\/]*$/, "", path); return path }
function normal(path,    n, i, step, out, parts, k) {
  n = split(path, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    step = parts[i]
    if (step == "" || step == ".") continue
    if (step == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = step
  }
  path = ""
  for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
'

# shellcheck disable=SC2086 # one path a line, none with blanks
awk -v layers="$layers" -v crossings="$crossings" -v all="$sources" "$paths_awk"'
function fault(text) { print "layers: " text; faults++ }

# Sets L_RANK, L_LAYER and L_PART for a path; answers 0 when the path is in no layer.
function layer_of(path,    i) {
  for (i = 1; i <= n_layers; i++)
    if (index(path, prefix[i]) == 1) { L_RANK = rank[i]; L_LAYER = layer[i]; L_PART = part[i]; return 1 }
  return 0
}
function named(layer_, part_) { return layer_ == part_ ? layer_ : layer_ " " part_ }

# The file an include names: beside the including file, else from the root, else from src/.
function resolve(from, included,    near) {
  near = normal(dir_of(from) "/" included)
  if (near in present) return near
  included = normal(included)
  if (included in present) return included
  if (("src/" included) in present) return "src/" included
  if (included == "build_settings.hpp") return included
  return ""
}

# The detail/ of a folder is private to it: answers the folder when `to` is in a detail/
# that `from` is not under, else "".
function private_to(from, to,    owner) {
  if (!match(to, /(^|\/)detail\//)) return ""
  owner = substr(to, 1, RSTART - 1)
  return index(from, owner "/") == 1 ? "" : owner "/"
}
function owner_of(path) { match(path, /(^|\/)detail\//); return substr(path, 1, RSTART - 1) "/" }
function in_detail(path) { return path ~ /(^|\/)detail\// }

# The files between `from` and `node` on the way `via` recorded, joined by " -> ".
function chain(via, from, node,    out) {
  out = ""
  for (; node != from; node = via[node]) out = node (out == "" ? "" : " -> " out)
  return out
}

# The nearest file in a detail/ folder that `from` reaches through its includes, breadth first:
# sets R_TO, R_WRITTEN (the include of `from` the way starts with) and R_THROUGH (the files on
# the way, "" for its own include); answers 0 when it reaches none.
function reaches_detail(from,    queue, head, tail, seen, via, first, node, k, to) {
  head = 1; tail = 1; queue[1] = from; seen[from] = 1
  while (head <= tail) {
    node = queue[head++]
    for (k = 1; k <= n_inc[node]; k++) {
      to = inc_to[node, k]
      if (to in seen) continue
      seen[to] = 1; via[to] = node
      first[to] = node == from ? inc_written[node, k] : first[node]
      if (in_detail(to)) { R_TO = to; R_WRITTEN = first[to]; R_THROUGH = chain(via, from, node); return 1 }
      queue[++tail] = to
    }
  }
  return 0
}

# Whether part `from` may reach `path` of another part: by an include (`is_link` 0) of a listed
# file or folder, or by a link (1) to the part that a listed include belongs to.
function crossing(from, path, is_link,    i, to) {
  if (is_link) { layer_of(path); to = L_PART }
  for (i = 1; i <= n_crossings; i++) {
    if (cross_from[i] != from) continue
    if (!is_link && index(path, cross_path[i]) == 1) return 1
    if (is_link && layer_of(cross_path[i]) && L_PART == to) return 1
  }
  return 0
}

function check(from, to, what, is_link,    fr, fl, fp, tr, tl, tp) {
  if (!layer_of(from)) return
  fr = L_RANK; fl = L_LAYER; fp = L_PART
  if (!layer_of(to)) return
  tr = L_RANK; tl = L_LAYER; tp = L_PART
  if (tr > fr)
    fault(what " runs up from " named(fl, fp) " to " named(tl, tp))
  else if (tr == fr && tp != fp && !crossing(fp, to, is_link))
    fault(what " crosses from " named(fl, fp) " to " named(tl, tp) " outside the listed crossings")
}

# A CMake line without its comment (from a "#" outside quotes).
function uncommented(line,    i, c, quoted, out) {
  quoted = 0; out = ""
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (c == "\"" && substr(line, i - 1, 1) != "\\") quoted = !quoted
    if (c == "#" && !quoted) break
    out = out c
  }
  return out
}

# The commands of a CMake text: NAME[k] and ARGS[k] for k = 1..n; answers n.
function commands(text,    n, at, depth, quoted, i, c) {
  n = 0
  while (match(text, /[A-Za-z_][A-Za-z0-9_]*[ \t]*\(/)) {
    n++; NAME[n] = tolower(substr(text, RSTART, RLENGTH - 1)); sub(/[ \t]+$/, "", NAME[n])
    at = RSTART + RLENGTH; depth = 1; quoted = 0
    for (i = at; i <= length(text) && depth > 0; i++) {
      c = substr(text, i, 1)
      if (c == "\"" && substr(text, i - 1, 1) != "\\") quoted = !quoted
      else if (!quoted && c == "(") depth++
      else if (!quoted && c == ")") depth--
    }
    ARGS[n] = substr(text, at, i - at - 1)
    text = substr(text, i)
  }
  return n
}

# Records the targets a CMake file defines, changes and links.
function read_cmake(file, text,    n, k, w, i, j, deps, words) {
  if (text ~ /TARGET_EXISTS/) fault(file ": uses TARGET_EXISTS; a library lists the libraries its files include")
  n = commands(text)
  for (k = 1; k <= n; k++) {
    w = split(ARGS[k], words, /[ \t]+/)
    i = 1; while (i < w && words[i] == "") i++
    if (words[i] == "" || words[i] ~ /^\$/) continue
    if (NAME[k] ~ /^(velto_library|velto_asset_table|add_library|add_executable|velto_test|velto_benchmark)$/) {
      defined_in[words[i]] = file
      deps = 0
      if (NAME[k] == "velto_library")
        for (j = i + 1; j <= w; j++) {
          if (words[j] == "DEPS" || words[j] == "SOURCES") deps = words[j] == "DEPS"
          else if (deps && words[j] != "") links[words[i], words[j]] = 1
        }
    } else if (NAME[k] ~ /^(target_[a-z_]+|set_target_properties|add_dependencies)$/) {
      changes[file, words[i]] = 1
      if (NAME[k] == "target_link_libraries")
        for (j = i + 1; j <= w; j++)
          if (words[j] !~ /^(PRIVATE|PUBLIC|INTERFACE)?$/) links[words[i], words[j]] = 1
    }
  }
}

# Where a target stands, as a path that layer_of places.
function place(target) {
  return target == "velto_build_settings" ? "build_settings.hpp" : dir_of(defined_in[target]) "/"
}

BEGIN {
  n = split(layers, rows, "\n")
  for (i = 1; i <= n; i++)
    if (split(rows[i], f, " ") == 4) {
      n_layers++; prefix[n_layers] = f[1]; rank[n_layers] = f[2] + 0
      layer[n_layers] = f[3]; part[n_layers] = f[4]
    }
  n = split(crossings, rows, "\n")
  for (i = 1; i <= n; i++)
    if (split(rows[i], f, " ") == 2) { n_crossings++; cross_from[n_crossings] = f[1]; cross_path[n_crossings] = "src/" f[2] }
  n_files = split(all, file_at, "\n")
  for (i = 1; i <= n_files; i++) present[file_at[i]] = 1
}

# One line of a source as the compiler reads it: its continuations joined, comments between the
# directive and the name taken out.
function source_line(file, line,    written, included, to, owner) {
  if (line !~ /^[ \t]*#[ \t]*include([^A-Za-z0-9_]|$)/) return
  gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, " ", line)
  if (!match(line, /^[ \t]*#[ \t]*include[ \t]*("[^"]+"|<[^>]+>)/)) {
    written = line; sub(/^[ \t]*#[ \t]*include[ \t]*/, "", written); sub(/[ \t]*(\/\/.*)?$/, "", written)
    fault(file ": #include " (written == "" ? "" : written " ") "names no file in quotes or angle brackets, which the check cannot follow")
    return
  }
  written = substr(line, RSTART, RLENGTH); sub(/^[^"<]*/, "", written)
  included = substr(written, 2, length(written) - 2)
  to = resolve(file, included)
  if (to == "") return
  check(file, to, file ": #include " written, 0)
  owner = private_to(file, to)
  if (owner != "") fault(file ": #include " written " reaches " to ", private to " owner)
  n_inc[file]++; inc_to[file, n_inc[file]] = to; inc_written[file, n_inc[file]] = written
}
# A line that ends in a backslash goes on on the next one, as the compiler splices them.
function flush_source() { if (pending_file != "") source_line(pending_file, pending); pending = pending_file = "" }

FILENAME !~ /(^|\/)(CMakeLists\.txt|[^\/]*\.cmake)$/ {
  if (FNR == 1) { flush_source(); if (!layer_of(FILENAME)) fault(FILENAME ": in no layer") }
  piece = $0
  if (sub(/\\[ \t\r]*$/, "", piece)) { pending = pending piece; pending_file = FILENAME; next }
  pending_file = FILENAME; pending = pending piece
  flush_source()
  next
}

FILENAME != current { if (current != "") read_cmake(current, text); current = FILENAME; text = "" }
{ text = text " " uncommented($0) }

END {
  flush_source()
  # What a header includes, its includers include too: one outside detail/ must reach no detail/ (its
  # own include of a detail/ outside its folder is refused above already).
  for (i = 1; i <= n_files; i++) {
    header = file_at[i]
    if (header !~ /\.(hpp|h|inl|ipp)$/ || in_detail(header) || !reaches_detail(header)) continue
    if (R_THROUGH == "" && private_to(header, R_TO) != "") continue
    fault(header ": #include " R_WRITTEN " reaches " R_TO (R_THROUGH == "" ? "" : " through " R_THROUGH) \
      ", private to " owner_of(R_TO) ", from a header outside detail/")
  }
  if (current != "") read_cmake(current, text)
  for (key in changes) {
    split(key, pair, SUBSEP)
    if ((pair[2] in defined_in) && defined_in[pair[2]] != pair[1])
      fault(pair[1] ": changes " pair[2] ", which " defined_in[pair[2]] " defines")
  }
  for (key in links) {
    split(key, pair, SUBSEP)
    if ((pair[1] in defined_in) && (pair[2] in defined_in))
      check(place(pair[1]), place(pair[2]), defined_in[pair[1]] ": " pair[1] " links " pair[2], 1)
  }
  exit faults ? 1 : 0
}
' $sources $lists || {
  status=1
  echo "check_layers: failed; the order is records < platform < framework < back-end < links < state < build-settings < subsystem < app, and a detail/ folder is reached from inside it alone, by no header outside one (scripts/check_layers.sh)"
}

# The page's layers: prefix, rank, layer, as above. The screens may use one another.
page_layers='
ui/src/lib/                 1 lib
ui/src/assets/              1 lib
ui/src/theme/               1 lib
ui/src/state/               2 store
ui/src/storage/             2 store
ui/src/services/            3 services
ui/src/account/             4 screens
ui/src/analysis/            4 screens
ui/src/auth/                4 screens
ui/src/changelog/           4 screens
ui/src/chat/                4 screens
ui/src/documents/           4 screens
ui/src/feedback/            4 screens
ui/src/hierarchy/           4 screens
ui/src/property-editor/     4 screens
ui/src/settings/            4 screens
ui/src/shell/               4 screens
ui/src/tool-views/          4 screens
ui/src/update/              4 screens
ui/src/window/              4 screens
ui/src/app/                 5 app
ui/src/main.js              6 entry
'
native=ui/src/lib/framework/
callers=ui/src/services/

page_sources=$([[ -d ui/src ]] && find ui/src -name node_modules -prune -o -type f \( -name '*.js' -o -name '*.mjs' \) -print | sort || true)
# shellcheck disable=SC2086 # one path a line, none with blanks
[[ -z $page_sources ]] || node "$here/page_imports.mjs" "$here/../ui/package.json" $page_sources |
  awk -F '\t' -v layers="$page_layers" -v native="$native" -v callers="$callers" \
  -v all="$page_sources" "$paths_awk"'
function fault(text) { print "layers: " text; faults++ }
function layer_of(path,    i) {
  for (i = 1; i <= n_layers; i++)
    if (index(path, prefix[i]) == 1) { L_RANK = rank[i]; L_LAYER = layer[i]; return 1 }
  return 0
}
# A relative path from the importing file, "/..." from ui/ (as Vite serves it); packages
# are no part of the page.
function resolve(from, imported) {
  if (imported ~ /^\.\.?\//) return normal(dir_of(from) "/" imported)
  if (imported ~ /^\//) return normal("ui" imported)
  return ""
}
function check(from, imported,    to, fr, fl) {
  to = resolve(from, imported)
  if (to == "" || !layer_of(from)) return
  fr = L_RANK; fl = L_LAYER
  if (!layer_of(to)) return
  if (L_RANK > fr) fault(from ": import \x27" imported "\x27 runs up from " fl " to " L_LAYER)
  if (index(to, native) == 1 && index(from, native) != 1 && index(from, callers) != 1)
    fault(from ": import \x27" imported "\x27 reaches the native side (" native "), which only " callers " calls")
}
BEGIN {
  n = split(layers, rows, "\n")
  for (i = 1; i <= n; i++)
    if (split(rows[i], f, " ") == 3) { n_layers++; prefix[n_layers] = f[1]; rank[n_layers] = f[2] + 0; layer[n_layers] = f[3] }
  n = split(all, rows, "\n")
  for (i = 1; i <= n; i++) if (!layer_of(rows[i])) fault(rows[i] ": in no layer")
}
# What the lexer read: each import with a literal name, and the files it could not read.
$1 == "import" { check($2, $3) }
$1 == "unreadable" { fault($2 ": cannot be read as a module (" $3 "), so its imports go unchecked") }
END { exit faults ? 1 : 0 }
' || {
  status=1
  echo "check_layers: the page failed; its order is lib < store < services < screens < app < main.js, and only services/ imports lib/framework/ (scripts/check_layers.sh)"
}
exit "${status:-0}"
