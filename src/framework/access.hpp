#pragma once
// The page's access policy as fixed tables, the decision for one plugin command, and the
// file-system scope with its base-directory variables resolved for this user.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::platform {
class PrivateFolder;
}

namespace velto::fw {

enum class ExecutionContext { local, remote };

struct AllowedCommand {
    ExecutionContext context = ExecutionContext::local;
    std::span<const std::string_view> windows;   // glob patterns of window labels
    std::span<const std::string_view> webviews;  // glob patterns of webview labels
};

struct CommandGrants {
    std::string_view command;  // "plugin:<name>|<cmd>"
    std::span<const AllowedCommand> grants;
};

struct AccessPolicy {
    std::span<const CommandGrants> allowed;      // sorted by command name
    std::span<const std::string_view> denied;    // sorted; a denial beats every grant
    std::span<const std::string_view> fs_allow;  // path patterns starting with a variable
    std::span<const std::string_view> fs_deny;
};

// The application's policy: the granted plugin commands for the window "main" and local
// content, and the file-system scope over the application's folders and the temp folder.
const AccessPolicy& app_access_policy();

struct AccessRequest {
    std::string_view command;
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;  // the caller shows the application's own content
};

// The refusal of a command its caller may not call: "Command {name} not allowed by ACL".
Error command_refused(std::string_view command);
// The refusal of a path outside the page's scope: "forbidden path: {path}".
Error forbidden_path(std::string_view path);

// Ok, or the command's refusal.
Result<void> check_access(const AccessPolicy& policy, const AccessRequest& request);

// Glob match: "*" any run without "/", "**" any run, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

// The folders behind the scope's variables.
struct BaseDirectories {
    std::filesystem::path app_config;      // $APPCONFIG
    std::filesystem::path app_data;        // $APPDATA
    std::filesystem::path app_local_data;  // $APPLOCALDATA
    std::filesystem::path app_cache;       // $APPCACHE
    std::filesystem::path app_log;         // $APPLOG
    std::filesystem::path temp;            // $TEMP
    // The folder $TEMP names, pinned at launch: the scope reaches it by its descriptor only,
    // whatever its name leads to later. Without it the scope enters no $TEMP.
    std::shared_ptr<const platform::PrivateFolder> temp_folder{};
};

// The longest path the page may name, in bytes: PATH_MAX, the most the system takes in one call.
// Longer ones are refused before any work on them, which would cost some fifty bytes a part;
// the page still reaches and removes whatever it can make, since the file commands go a folder at
// a time and a removal needs only the top of its tree.
inline constexpr std::size_t max_path_length = 4096;

// XDG folders named after `identifier` (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, with
// their defaults under HOME; logs under the data folder) and the private temporary folder,
// pinned.
BaseDirectories resolve_base_directories(std::string_view identifier);

// The file-system plugin's scope. Thread-safe; dialog-picked paths join it for the run.
class FsScope {
public:
    FsScope(const AccessPolicy& policy, BaseDirectories dirs);

    // The path to use (absolute, ".." folded, symlinks resolved) or "forbidden path: {path}"
    // (also for a path longer than max_path_length).
    Result<std::filesystem::path> check(std::string_view path) const;
    // As check, but the last part is taken as it is, not followed: the entry that remove and
    // rename act on (a link itself, not its target). A base folder, or a folder that holds
    // one, is refused: the page may use them, never remove, move or replace them.
    Result<std::filesystem::path> check_entry(std::string_view path) const;
    // A file picked in a dialog; a picked folder allows everything below it as well.
    void allow_file(const std::filesystem::path& path);
    void allow_folder(const std::filesystem::path& path);

    const BaseDirectories& directories() const { return m_dirs; }

    // A folder the scope is granted on: its real path, and whether it is $TEMP, with the folder
    // pinned for it. $TEMP's own name is never resolved: a link others put under it must not
    // become the scope's.
    struct BaseFolder {
        std::filesystem::path path;
        bool temp = false;
        std::shared_ptr<const platform::PrivateFolder> pinned{};
    };
    // The innermost base folder that is `path` or holds it, or null.
    const BaseFolder* base_of(const std::filesystem::path& path) const;

private:
    struct Pattern {
        std::string glob;  // resolved, over real (canonical) folder names
    };
    bool allowed(const std::string& path) const;

    BaseDirectories m_dirs;
    std::vector<Pattern> m_allow;
    std::vector<Pattern> m_deny;
    std::vector<BaseFolder> m_bases;
    mutable std::mutex m_mutex;
    std::vector<Pattern> m_picked;
};

}  // namespace velto::fw
