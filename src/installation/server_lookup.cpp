/*
 * Finds the server executable on this machine and installs it when no known place has it.
 * find_or_install_server calls look_up without a lock; on a miss it takes install_lock and looks
 * again, so its callers in this process install one at a time and a waiting one can use the result
 * of the one before. install_server makes the folders, lets extract_server_files fill them, checks
 * for the executable and only then writes the registry entries, whose ServerPath a later look_up
 * reads back.
 */
#include "installation/server_lookup.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "build_settings.hpp"
#include "installation/log.hpp"
#include "installation/server_files.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"
#include "records/json.hpp"
#include "records/time.hpp"
#include "records/utf8.hpp"

namespace velto::installation {
namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

// Begins with a slash because it is appended to folder texts as it is: /opt/Velto/server becomes
// /opt/Velto/server/velto-server.
const std::string server_file = "/" + std::string(server_executable_name);

// A path is looked at only when the text names it unchanged: an embedded NUL would cut it.
bool names_present(const std::string& text) {
    return text.find('\0') == std::string::npos && present(text);
}

// A failed stat answers false, so a path that cannot be examined is refused. A root-owned folder
// of mode 0755 passes; 0775 fails on the group's write bit.
bool only_root_can_change(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The recorded path decides which program is started, so it counts only when no other user
// could have written it: the store's folders down to the value must be root's alone.
bool trusted_machine_value(const reg::Key& key, const fs::path& value_file) {
    auto root = reg::root_folder(reg::Root::local_machine);
    if (!root || !only_root_can_change(*root))
        return false;
    fs::path folder = *root;
    // Checks each level in turn: for a key folder a/b below the root, first root/a, then root/a/b.
    // One failing level is enough to refuse, since whoever can write to a folder can replace the
    // entries in it.
    for (const auto& part : key.folder().lexically_relative(*root)) {
        if (part.empty() || part == ".")
            continue;
        folder /= part;
        if (!only_root_can_change(folder))
            return false;
    }
    return only_root_can_change(value_file);
}

// The text of ServerPath as the registry holds it, less its trailing NULs; a multi-string's
// inner separators become line feeds. Absent when the value is not a text.
std::optional<std::string> recorded_server_path() {
    auto key = reg::Key::open(reg::Root::local_machine, registry_key);
    if (!key)
        return std::nullopt;
    auto file = key->value_location("ServerPath");
    // The ownership check comes before the value is read, so a refused record is treated like a
    // missing one and look_up goes on to the next place.
    if (!file || !trusted_machine_value(*key, *file))
        return std::nullopt;
    auto value = key->get("ServerPath");
    key->close();
    if (!value)
        return std::nullopt;
    std::string text;
    switch (value->type) {
        case reg::ValueType::sz:
        case reg::ValueType::expand_sz:  // taken literally: nothing is expanded
            text = value->text;
            break;
        case reg::ValueType::multi_sz:
            for (const auto& part : value->texts) {
                text += part;
                text.push_back('\0');
            }
            break;
        default:
            return std::nullopt;
    }
    // Trailing NULs must go before the replacement below, or they would become line feeds at the
    // end. The texts "a" and "b" are joined as a, NUL, b, NUL, then trimmed to a, NUL, b, and end
    // as a, line feed, b.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // A NUL inside a plain text is left alone here, and names_present then refuses the path.
    if (value->type == reg::ValueType::multi_sz)
        std::replace(text.begin(), text.end(), '\0', '\n');
    return records::utf8_lossy(text);
}

// The order of the steps is the order of preference, and the first hit ends the search: a server
// beside the running executable wins over the recorded path, and that over the install folder.
std::optional<std::string> look_up(const Places& places) {
    auto& log = installation_log();
    if (places.exe_dir) {
        fs::path beside = *places.exe_dir / "server" / std::string(server_executable_name);
        if (present(beside)) {
            std::string text = platform::path_text(beside);
            log.info("Found server in local directory: {}", records::debug_quote(text));
            return text;
        }
    }
    // A relative record would name whatever the current folder holds.
    if (auto recorded = recorded_server_path();
        recorded && fs::path(*recorded).is_absolute() && names_present(*recorded)) {
        log.info("Found server path in registry: {}", *recorded);
        return recorded;
    }
    if (auto install = get_install_dir(places.default_base)) {
        if (names_present(*install + "/server" + server_file)) {
            auto server = get_server_dir(places.default_base);
            if (server) {
                std::string path = *server + server_file;
                log.info("Found server in Program Files: {}", path);
                return path;
            }
        }
    }
    // This path has no server subfolder: with the base /opt it is /opt/Velto/velto-server, while
    // the step above looks for /opt/Velto/server/velto-server when $ProgramFiles is absent.
    std::string fixed = places.default_base + "/Velto" + server_file;
    if (names_present(fixed)) {
        log.info("Found server in default location: {}", fixed);
        return fixed;
    }
    return std::nullopt;
}

// One mutex for the whole process, made at the first call even if several threads arrive together.
std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

// A folder that already exists is no error, so an installation can be repeated over an earlier
// one.
Result<void> make_folder(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        return platform::os_error(error.value());
    return {};
}

}  // namespace

Result<std::string> find_or_install_server() {
    return find_or_install_server(Places::of_this_process());
}

Result<std::string> find_or_install_server(const Places& places, const InstallHooks& hooks) {
    if (auto found = look_up(places))
        return std::move(*found);
    installation_log().info("No server found, installing to Program Files...");
    // Runs before the lock is taken, so several callers may be in this hook at once.
    if (hooks.waiting)
        hooks.waiting();
    std::lock_guard held(install_lock());
    // Another caller may have installed it while this one waited.
    if (auto found = look_up(places))
        return std::move(*found);
    // Runs with install_lock held and only when the second look also found nothing. The hook must
    // not call find_or_install_server, which could wait for the same lock on the same thread.
    if (hooks.installing)
        hooks.installing();
    return install_server(places);
}

// Takes no lock itself; find_or_install_server calls it with install_lock held. The folders must
// exist before the files are copied, and the registry is written last. Folders and files already
// made stay in place when a later step fails.
Result<std::string> install_server(const Places& places) {
    auto& log = installation_log();
    log.info("Installing to Program Files...");
    VELTO_TRY(install_dir, get_install_dir(places.default_base));
    VELTO_TRY(server_dir, get_server_dir(places.default_base));
    VELTO_TRY(make_folder(install_dir));
    VELTO_TRY(make_folder(server_dir));
    VELTO_TRY(extract_server_files(server_dir, places));
    std::string server = server_dir + server_file;
    // A source without the server would otherwise be recorded and fail at every start.
    struct stat info {};
    if (::stat(server.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(std::string(no_server_files));
    }
    VELTO_TRY(create_registry_entries(install_dir));
    log.info("Installation completed successfully");
    return server;
}

Result<void> create_registry_entries(std::string_view install_dir) {
    auto& log = installation_log();
    log.info("Creating registry entries...");
    VELTO_TRY(key, reg::Key::create(reg::Root::local_machine, registry_key));
    const std::string install(install_dir);
    // The values are written one by one, and the first failure returns at once, leaving those
    // already written.
    if (auto w = key.set_string("InstallPath", install); !w)
        return w;
    // Must be built like the path install_server returns, since look_up hands this text out later:
    // /opt/Velto gives /opt/Velto/server/velto-server.
    if (auto w = key.set_string("ServerPath", install + "/server" + server_file); !w)
        return w;
    if (auto w = key.set_string("Version", build::version); !w)
        return w;
    if (auto w = key.set_string("InstallDate", records::rfc3339_now()); !w)
        return w;
    log.info("Registry entries created successfully");
    key.close();
    return {};
}

}  // namespace velto::installation
