/*
 * Decides what the page may do: which commands its window may call and which file paths it may
 * touch. Commands are judged by binary search in constant tables, then by the caller's origin and
 * its window or webview label. Paths are judged by FsScope, whose constructor turns the policy's
 * variable patterns into globs over real folder names; a requested path is then folded, resolved
 * and matched against those globs. Denials are tested first, and picked paths, the one part that
 * changes after construction, sit behind a mutex. Matching is purely on text, so both sides must
 * be resolved the same way before they are compared.
 */
#include "framework/access.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "records/utf8.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;

// Every granted command has this one grant: the window "main", the application's own content.
constexpr std::array<std::string_view, 1> main_window{"main"};
// The webview list is empty and so matches no label; the window label alone decides. The span
// points at main_window, which has static storage, so the policy's views stay valid for the whole
// run.
constexpr std::array<AllowedCommand, 1> main_grant{
    AllowedCommand{.context = ExecutionContext::local, .windows = main_window, .webviews = {}}};

// All entries share the one-element main_grant, so a change to that grant reaches every command in
// the table.
#define VELTO_GRANT(name) \
    CommandGrants {       \
        name, main_grant  \
    }

// The page's granted framework and plugin commands, sorted by name (checked by a test).
constexpr std::array allowed_commands{
    VELTO_GRANT("plugin:app|bundle_type"),
    VELTO_GRANT("plugin:app|framework_version"),
    VELTO_GRANT("plugin:app|identifier"),
    VELTO_GRANT("plugin:app|name"),
    VELTO_GRANT("plugin:app|register_listener"),
    VELTO_GRANT("plugin:app|remove_listener"),
    VELTO_GRANT("plugin:app|version"),
    VELTO_GRANT("plugin:deep-link|get_current"),
    VELTO_GRANT("plugin:dialog|open"),
    VELTO_GRANT("plugin:dialog|save"),
    VELTO_GRANT("plugin:event|emit"),
    VELTO_GRANT("plugin:event|emit_to"),
    VELTO_GRANT("plugin:event|listen"),
    VELTO_GRANT("plugin:event|unlisten"),
    VELTO_GRANT("plugin:fs|copy_file"),
    VELTO_GRANT("plugin:fs|create"),
    VELTO_GRANT("plugin:fs|exists"),
    VELTO_GRANT("plugin:fs|ftruncate"),
    VELTO_GRANT("plugin:fs|mkdir"),
    VELTO_GRANT("plugin:fs|read_dir"),
    VELTO_GRANT("plugin:fs|read_file"),
    VELTO_GRANT("plugin:fs|read_text_file"),
    VELTO_GRANT("plugin:fs|read_text_file_lines"),
    VELTO_GRANT("plugin:fs|read_text_file_lines_next"),
    VELTO_GRANT("plugin:fs|remove"),
    VELTO_GRANT("plugin:fs|rename"),
    VELTO_GRANT("plugin:fs|truncate"),
    VELTO_GRANT("plugin:fs|write"),
    VELTO_GRANT("plugin:fs|write_file"),
    VELTO_GRANT("plugin:fs|write_text_file"),
    VELTO_GRANT("plugin:http|fetch"),
    VELTO_GRANT("plugin:http|fetch_cancel"),
    VELTO_GRANT("plugin:http|fetch_read_body"),
    VELTO_GRANT("plugin:http|fetch_send"),
    VELTO_GRANT("plugin:image|from_bytes"),
    VELTO_GRANT("plugin:image|from_path"),
    VELTO_GRANT("plugin:image|new"),
    VELTO_GRANT("plugin:image|rgba"),
    VELTO_GRANT("plugin:image|size"),
    VELTO_GRANT("plugin:menu|append"),
    VELTO_GRANT("plugin:menu|create_default"),
    VELTO_GRANT("plugin:menu|get"),
    VELTO_GRANT("plugin:menu|insert"),
    VELTO_GRANT("plugin:menu|is_checked"),
    VELTO_GRANT("plugin:menu|is_enabled"),
    VELTO_GRANT("plugin:menu|items"),
    VELTO_GRANT("plugin:menu|new"),
    VELTO_GRANT("plugin:menu|popup"),
    VELTO_GRANT("plugin:menu|prepend"),
    VELTO_GRANT("plugin:menu|remove"),
    VELTO_GRANT("plugin:menu|remove_at"),
    VELTO_GRANT("plugin:menu|set_accelerator"),
    VELTO_GRANT("plugin:menu|set_as_app_menu"),
    VELTO_GRANT("plugin:menu|set_as_help_menu_for_nsapp"),
    VELTO_GRANT("plugin:menu|set_as_window_menu"),
    VELTO_GRANT("plugin:menu|set_as_windows_menu_for_nsapp"),
    VELTO_GRANT("plugin:menu|set_checked"),
    VELTO_GRANT("plugin:menu|set_enabled"),
    VELTO_GRANT("plugin:menu|set_icon"),
    VELTO_GRANT("plugin:menu|set_text"),
    VELTO_GRANT("plugin:menu|text"),
    VELTO_GRANT("plugin:path|basename"),
    VELTO_GRANT("plugin:path|dirname"),
    VELTO_GRANT("plugin:path|extname"),
    VELTO_GRANT("plugin:path|is_absolute"),
    VELTO_GRANT("plugin:path|join"),
    VELTO_GRANT("plugin:path|normalize"),
    VELTO_GRANT("plugin:path|resolve"),
    VELTO_GRANT("plugin:path|resolve_directory"),
    VELTO_GRANT("plugin:resources|close"),
    VELTO_GRANT("plugin:shell|open"),
    VELTO_GRANT("plugin:tray|get_by_id"),
    VELTO_GRANT("plugin:tray|new"),
    VELTO_GRANT("plugin:tray|remove_by_id"),
    VELTO_GRANT("plugin:tray|set_icon"),
    VELTO_GRANT("plugin:tray|set_icon_as_template"),
    VELTO_GRANT("plugin:tray|set_menu"),
    VELTO_GRANT("plugin:tray|set_show_menu_on_left_click"),
    VELTO_GRANT("plugin:tray|set_temp_dir_path"),
    VELTO_GRANT("plugin:tray|set_title"),
    VELTO_GRANT("plugin:tray|set_tooltip"),
    VELTO_GRANT("plugin:tray|set_visible"),
    VELTO_GRANT("plugin:webview|get_all_webviews"),
    VELTO_GRANT("plugin:webview|internal_toggle_devtools"),
    VELTO_GRANT("plugin:webview|webview_position"),
    VELTO_GRANT("plugin:webview|webview_size"),
    VELTO_GRANT("plugin:window|available_monitors"),
    VELTO_GRANT("plugin:window|close"),
    VELTO_GRANT("plugin:window|current_monitor"),
    VELTO_GRANT("plugin:window|cursor_position"),
    VELTO_GRANT("plugin:window|get_all_windows"),
    VELTO_GRANT("plugin:window|inner_position"),
    VELTO_GRANT("plugin:window|inner_size"),
    VELTO_GRANT("plugin:window|internal_toggle_maximize"),
    VELTO_GRANT("plugin:window|is_always_on_top"),
    VELTO_GRANT("plugin:window|is_closable"),
    VELTO_GRANT("plugin:window|is_decorated"),
    VELTO_GRANT("plugin:window|is_enabled"),
    VELTO_GRANT("plugin:window|is_focused"),
    VELTO_GRANT("plugin:window|is_fullscreen"),
    VELTO_GRANT("plugin:window|is_maximizable"),
    VELTO_GRANT("plugin:window|is_maximized"),
    VELTO_GRANT("plugin:window|is_minimizable"),
    VELTO_GRANT("plugin:window|is_minimized"),
    VELTO_GRANT("plugin:window|is_resizable"),
    VELTO_GRANT("plugin:window|is_visible"),
    VELTO_GRANT("plugin:window|maximize"),
    VELTO_GRANT("plugin:window|minimize"),
    VELTO_GRANT("plugin:window|monitor_from_point"),
    VELTO_GRANT("plugin:window|outer_position"),
    VELTO_GRANT("plugin:window|outer_size"),
    VELTO_GRANT("plugin:window|primary_monitor"),
    VELTO_GRANT("plugin:window|scale_factor"),
    VELTO_GRANT("plugin:window|start_dragging"),
    VELTO_GRANT("plugin:window|theme"),
    VELTO_GRANT("plugin:window|title"),
    VELTO_GRANT("plugin:window|toggle_maximize"),
    VELTO_GRANT("plugin:window|unmaximize"),
};

#undef VELTO_GRANT

// Adding or dropping a grant without changing this number stops the build.
static_assert(allowed_commands.size() == 118);

constexpr std::array<std::string_view, 12> fs_allowed{
    "$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
    "$APPCACHE",  "$APPCACHE/**",  "$APPLOG",  "$APPLOG/**",  "$TEMP",         "$TEMP/**",
};

constexpr AccessPolicy policy{
    .allowed = allowed_commands, .denied = {}, .fs_allow = fs_allowed, .fs_deny = {}};

// An empty pattern list matches nothing, so a grant with neither windows nor webviews lets nobody
// in.
bool matches_any(std::span<const std::string_view> patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, label); });
}

// Absolute, "." and ".." folded, every existing part's symlinks resolved.
stdfs::path real_path(const stdfs::path& path) {
    // The error_code overloads keep file-system failures from throwing; each failure falls back to
    // the best name known so far, so callers get a path in every case.
    std::error_code error;
    auto absolute = stdfs::absolute(path, error);
    if (error)
        absolute = path;
    // Folding comes before the symlinks are resolved, so "/a/link/../x" becomes "/a/x" wherever
    // the link leads. weakly_canonical accepts a tail that does not exist yet, which lets a file
    // about to be created be checked too.
    auto real = stdfs::weakly_canonical(absolute.lexically_normal(), error);
    if (error)
        return absolute.lexically_normal();
    return real;
}

std::string without_trailing_separator(const stdfs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Whether `inner` is `outer` or lies below it, part by part.
bool holds(const stdfs::path& outer, const stdfs::path& inner) {
    // Comparing parts and not characters keeps "/a/b" from holding "/a/bc". The test is on names
    // alone and reads no disk, so both paths must already be resolved.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;  // a trailing separator
        if (i == inner.end() || *o != *i)
            return false;
    }
    return true;
}

// A pattern's literal folder part must not act as glob syntax.
std::string escape_glob(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A folder named "a*b" becomes "a\*b", which glob_match takes as that one name; unescaped,
        // it would also match "axxb".
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The absolute path `path` names, "." and ".." folded; refused when it is empty, too long,
// relative or holds a NUL (which would end the name where the system reads it, not where the
// check did).
Result<stdfs::path> folded_absolute(std::string_view path) {
    // A path of exactly max_path_length bytes still passes. These tests run on the raw view,
    // before a path object is built from it.
    if (path.empty() || path.size() > max_path_length || path.find('\0') != std::string_view::npos)
        return forbidden_path(path);
    const stdfs::path given(path);
    if (!given.is_absolute())
        return forbidden_path(path);
    // A trailing separator survives the folding: "/a/b/" stays "/a/b/", with an empty last part
    // that check_entry has to strip.
    return given.lexically_normal();
}

bool glob_match_from(std::string_view p, std::string_view t) {
    std::size_t pi = 0;
    std::size_t ti = 0;
    // Backtracking points for the last "*" (stays within a segment) and the last "**".
    std::size_t star_p = std::string_view::npos;
    std::size_t star_t = 0;
    bool star_crosses = false;
    while (ti < t.size()) {
        if (pi < p.size()) {
            if (p[pi] == '*') {
                // Two stars are read as one token that may cross "/". The star first stands for an
                // empty run: the pattern moves past it while the text stays where it is.
                bool crosses = pi + 1 < p.size() && p[pi + 1] == '*';
                pi += crosses ? 2 : 1;
                star_p = pi;
                star_t = ti;
                star_crosses = crosses;
                continue;
            }
            // An escaped character matches only itself. On a mismatch control falls to the
            // backtracking below and does not try the backslash as a literal; a backslash that
            // ends the pattern has nothing to escape and is compared as it is.
            if (p[pi] == '\\' && pi + 1 < p.size()) {
                if (p[pi + 1] == t[ti]) {
                    pi += 2;
                    ++ti;
                    continue;
                }
            } else if (p[pi] == '?' ? t[ti] != '/' : p[pi] == t[ti]) {
                ++pi;
                ++ti;
                continue;
            }
        }
        // The star takes the character at star_t, which a single star may do only if it is no "/".
        // star_t never passes ti, and ti is inside the text here, so the index is in range.
        if (star_p != std::string_view::npos && (star_crosses || t[star_t] != '/')) {
            ++star_t;
            ti = star_t;
            pi = star_p;
            continue;
        }
        return false;
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace

const AccessPolicy& app_access_policy() {
    return policy;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    return glob_match_from(pattern, text);
}

Error forbidden_path(std::string_view path) {
    return fail("forbidden path: " + records::quoted_input(path));
}

// check_access gives this same refusal for a denied command, an unknown one and one called from
// the wrong place, so the caller cannot tell which it was.
Error command_refused(std::string_view command) {
    return fail("Command " + records::quoted_input(command) + " not allowed by ACL");
}

Result<void> check_access(const AccessPolicy& access, const AccessRequest& request) {
    // Needs the denied list in sorted order, as lower_bound below needs the grants; an unsorted
    // table would make entries unfindable without any error.
    if (std::binary_search(access.denied.begin(), access.denied.end(), request.command))
        return command_refused(request.command);
    auto it = std::lower_bound(
        access.allowed.begin(), access.allowed.end(), request.command,
        [](const CommandGrants& grants, std::string_view name) { return grants.command < name; });
    // lower_bound gives the first name not less than the command, which may be a different one, so
    // equality must still be tested.
    if (it == access.allowed.end() || it->command != request.command)
        return command_refused(request.command);
    // One fitting grant is enough. Its context must agree with the request, then either the window
    // or the webview label must match. With the application's own policy, a remote caller is
    // refused every command, even from "main", since the only grant is local.
    for (const auto& grant : it->grants) {
        if (grant.context == ExecutionContext::local && !request.local)
            continue;
        if (grant.context == ExecutionContext::remote && request.local)
            continue;
        if (matches_any(grant.windows, request.window_label) ||
            matches_any(grant.webviews, request.webview_label)) {
            return {};
        }
    }
    return command_refused(request.command);
}

BaseDirectories resolve_base_directories(std::string_view identifier) {
    // Without a home folder the names fall back to "/", where the scope then allows nothing
    // that a user could write.
    auto or_root = [](Result<stdfs::path> folder) { return folder ? *folder : stdfs::path("/"); };
    // The identifier is appended after the fallback, so a missing home gives "/" plus the
    // identifier and not the bare root.
    const stdfs::path config = or_root(platform::config_home());
    const stdfs::path data = or_root(platform::data_home());
    const stdfs::path cache = or_root(platform::cache_home());
    // The private folder, pinned; when it cannot be had, the scope gets no temporary folder at
    // all rather than the shared one.
    auto temp = platform::private_temp_folder();
    const std::string id(identifier);
    // Both data variables name the same folder and the logs lie inside it, so FsScope meets one
    // duplicate and one nested base. A failed temporary folder leaves an empty path and a null
    // pointer together; the empty path is what makes FsScope drop the $TEMP patterns.
    return BaseDirectories{.app_config = config / id,
                           .app_data = data / id,
                           .app_local_data = data / id,
                           .app_cache = cache / id,
                           .app_log = data / id / "logs",
                           .temp = temp ? (*temp)->path() : stdfs::path(),
                           .temp_folder = temp ? *temp : nullptr};
}

// The directories are moved into m_dirs first and the table below points at those members, so the
// parameter, empty by then, must not be read here.
FsScope::FsScope(const AccessPolicy& access, BaseDirectories dirs) : m_dirs(std::move(dirs)) {
    const std::array<std::pair<std::string_view, const stdfs::path*>, 6> variables{{
        {"$APPCONFIG", &m_dirs.app_config},
        {"$APPDATA", &m_dirs.app_data},
        {"$APPLOCALDATA", &m_dirs.app_local_data},
        {"$APPCACHE", &m_dirs.app_cache},
        {"$APPLOG", &m_dirs.app_log},
        {"$TEMP", &m_dirs.temp},
    }};
    auto resolve = [&](std::string_view pattern) -> std::optional<Pattern> {
        for (const auto& [name, dir] : variables) {
            if (!pattern.starts_with(name))
                continue;
            auto rest = pattern.substr(name.size());
            if (!rest.empty() && rest.front() != '/')
                continue;  // "$APPDATAX" is no variable
            if (dir->empty())
                return std::nullopt;  // a folder that could not be had
            // Compares addresses, not paths: the folder counts as temporary because of the
            // variable that named it, even if another variable has the same path.
            const bool temp = dir == &m_dirs.temp;
            // Stripping the separator also matters for $TEMP: filename() of "/tmp/x/" is empty,
            // and the folder's own name would be lost.
            std::string base = without_trailing_separator(*dir);
            // The shared temporary folder's own links are the user's settings, resolved as the
            // page's paths are; the name of ours inside it is taken as it is.
            base = temp
                       ? (real_path(stdfs::path(base).parent_path()) / stdfs::path(base).filename())
                             .string()
                       : without_trailing_separator(real_path(base));
            // Patterns often share a folder: the application's twelve give at most five bases.
            // When two variables name one path, the first keeps its temp flag and pinned folder.
            const bool seen =
                std::any_of(m_bases.begin(), m_bases.end(),
                            [&](const BaseFolder& known) { return known.path == base; });
            if (!seen)
                m_bases.push_back({base, temp, temp ? m_dirs.temp_folder : nullptr});
            // Only the folder part is escaped; the rest comes from the policy, and its stars must
            // keep working as globs.
            return Pattern{escape_glob(base) + std::string(rest)};
        }
        return std::nullopt;  // a pattern without a known variable allows nothing
    };
    // A pattern that cannot be resolved is dropped without an error, so the scope is still built,
    // only narrower.
    for (auto pattern : access.fs_allow) {
        if (auto resolved = resolve(pattern))
            m_allow.push_back(std::move(*resolved));
    }
    for (auto pattern : access.fs_deny) {
        if (auto resolved = resolve(pattern))
            m_deny.push_back(std::move(*resolved));
    }
}

// The caller must pass a resolved path, such as check returns, since the bases are real names. The
// pointer leads into m_bases, which is not changed after construction, so it lives as long as the
// scope. Picked paths add no base: one outside the policy's folders gives null.
const FsScope::BaseFolder* FsScope::base_of(const stdfs::path& path) const {
    const BaseFolder* found = nullptr;
    for (const auto& base : m_bases) {
        if (!holds(base.path, path))
            continue;
        // Both folders hold the path, so one lies within the other, and the inner one wins
        // whatever the order of the list. For "/d/id/logs/a.txt", "/d/id/logs" replaces "/d/id".
        if (!found || holds(found->path, base.path))
            found = &base;
    }
    return found;
}

bool FsScope::allowed(const std::string& path) const {
    auto hit = [&](const std::vector<Pattern>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const Pattern& pattern) { return glob_match(pattern.glob, path); });
    };
    // Denials come first, so a path picked in a dialog cannot override one.
    if (hit(m_deny))
        return false;
    if (hit(m_allow))
        return true;
    // Only m_picked grows after construction; the other lists are read without the lock.
    std::lock_guard lock(m_mutex);
    return hit(m_picked);
}

Result<stdfs::path> FsScope::check(std::string_view path) const {
    // Where the path really leads must be inside: ".." is folded first, and a symlink inside
    // the scope that points outside it is refused.
    VELTO_TRY(folded, folded_absolute(path));
    // The resolved path is both what is tested and what is returned. Callers should use it and not
    // the name they were given, which may lead through links that were not judged.
    const stdfs::path real = real_path(folded);
    if (!allowed(real.string()))
        return forbidden_path(path);
    // The answer describes the links as they stood during the call; nothing here holds the path in
    // place afterwards.
    return real;
}

// Resolves the parent only and puts the last name back. For a link "/d/id/l" to "/etc/x", check
// judges "/etc/x", while this judges and returns "/d/id/l".
Result<stdfs::path> FsScope::check_entry(std::string_view path) const {
    VELTO_TRY(folded, folded_absolute(path));
    if (!folded.has_filename())
        folded = folded.parent_path();  // "dir/" names "dir"
    // The root has no parent folder and no name of its own to act on.
    if (folded == folded.root_path())
        return forbidden_path(path);
    // Folding has already removed "." and "..", so the name added back cannot climb out of the
    // resolved parent.
    const stdfs::path entry = real_path(folded.parent_path()) / folded.filename();
    if (!allowed(entry.string()))
        return forbidden_path(path);
    // The arguments are the other way round from base_of: this asks whether the entry contains a
    // base. With a base "/d/id", the entries "/d/id" and "/d" are refused and "/d/id/a" passes. It
    // applies even where a picked folder has allowed the entry.
    if (std::any_of(m_bases.begin(), m_bases.end(),
                    [&](const BaseFolder& base) { return holds(entry, base.path); })) {
        return forbidden_path(path);
    }
    return entry;
}

// Resolved in the same way as check resolves its argument, or a file picked through a link would
// never match. The pick is escaped as a whole, so it allows that one path and no other.
void FsScope::allow_file(const stdfs::path& path) {
    std::lock_guard lock(m_mutex);
    m_picked.push_back(Pattern{escape_glob(real_path(path).string())});
}

void FsScope::allow_folder(const stdfs::path& path) {
    const std::string base = without_trailing_separator(real_path(path));
    std::lock_guard lock(m_mutex);
    m_picked.push_back(Pattern{escape_glob(base)});
    m_picked.push_back(Pattern{escape_glob(base) + "/**"});
}

}  // namespace velto::fw
