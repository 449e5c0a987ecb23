#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/folder_walk.hpp"
#include "platform/log.hpp"
#include "records/utf8.hpp"

namespace velto::platform {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    const ErrorKind kind = code == ENOENT      ? ErrorKind::not_found
                           : code == ETIMEDOUT ? ErrorKind::timed_out
                                               : ErrorKind::none;
    return fail(kind, os_error_text(code));
}

namespace {

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

Result<fs::path> base_home(const char* variable, const char* fallback_below_home) {
    if (auto set = absolute_env(variable))
        return *set;
    return home_dir().transform([&](const fs::path& home) { return home / fallback_below_home; });
}

Result<fs::path> base_dir(const char* variable, const char* fallback_below_home) {
    auto base = base_home(variable, fallback_below_home);
    if (!base)
        return base;
    return *base / app_identifier;
}

}  // namespace

Result<fs::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0)
        return os_error(rc);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return os_error(ENOENT);
    }
    return fs::path(found->pw_dir);
}

Result<fs::path> config_home() {
    return base_home("XDG_CONFIG_HOME", ".config");
}
Result<fs::path> data_home() {
    return base_home("XDG_DATA_HOME", ".local/share");
}
Result<fs::path> cache_home() {
    return base_home("XDG_CACHE_HOME", ".cache");
}
std::optional<fs::path> runtime_dir() {
    return absolute_env("XDG_RUNTIME_DIR");
}

Result<fs::path> config_dir() {
    return base_dir("XDG_CONFIG_HOME", ".config");
}
Result<fs::path> data_dir() {
    return base_dir("XDG_DATA_HOME", ".local/share");
}
Result<fs::path> cache_dir() {
    return base_dir("XDG_CACHE_HOME", ".cache");
}

fs::path temp_dir() {
    if (auto set = absolute_env("TMPDIR"))
        return *set;
    return fs::path("/tmp");
}

namespace {

enum class FolderFault { none, unmade, held };

std::string not_private_text(const fs::path& folder) {
    return "The temporary folder " + path_text(folder) +
           " is not private to this user (it must be a folder of ours with mode 0700)";
}

// Made with mode 0700 when absent; refused unless it is a real folder (not a link) owned by this
// user that no one else may enter. `held` says the name is taken by something else.
Result<fs::path> private_folder(const fs::path& folder, FolderFault& fault) {
    fault = FolderFault::unmade;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("Cannot create the temporary folder " + path_text(folder) + ": " +
                    os_error_text(errno));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail("Cannot use the temporary folder " + path_text(folder) + ": " +
                    os_error_text(errno));
    }
    // Another user may have made the name first, or a link to a folder of theirs.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        fault = FolderFault::held;
        return fail(not_private_text(folder));
    }
    fault = FolderFault::none;
    return folder;
}

}  // namespace

Result<fs::path> private_folder(const fs::path& folder) {
    FolderFault fault{};
    return private_folder(folder, fault);
}

// Checked by path first, which also makes it; then reached from the root, every part opened
// inside the one before without following a link, and what was reached checked on its own
// descriptor. Whoever may rename entries beside the folder may swap a folder of theirs in under
// its name at any moment: only that last check, on the descriptor that is then used, holds.
Result<Fd> open_private_folder(const fs::path& folder, int* failed_errno) {
    int unused = 0;
    int& code = failed_errno != nullptr ? *failed_errno : unused;
    code = 0;
    const auto unusable = [&](int error) -> Error {
        code = error;
        return fail("Cannot use the temporary folder " + path_text(folder) + ": " +
                    os_error_text(error));
    };
    const auto refused = [&]() -> Error {
        code = 0;
        return fail(not_private_text(folder));
    };
    if (auto made = private_folder(folder); !made)
        return std::move(made).error();
    if (!folder.is_absolute())
        return refused();
    FolderWalk walk = open_from_root(path_parts(folder), false);
    if (!walk.folder)
        return walk.error != 0 ? unusable(walk.error) : refused();
    struct stat info {};
    if (::fstat(walk.folder.get(), &info) != 0)
        return unusable(errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
        return refused();
    return std::move(walk.folder);
}

// The folder is chosen once for each temporary folder this process meets (the scope of the
// page's files is fixed at launch); later calls make it again if it went, and check it.
Result<fs::path> private_temp_dir() {
    static std::mutex mutex;
    static std::map<fs::path, fs::path> chosen;
    const fs::path shared = temp_dir();
    std::lock_guard lock(mutex);
    if (auto it = chosen.find(shared); it != chosen.end())
        return private_folder(it->second);
    const fs::path named = shared / ("velto-" + std::to_string(geteuid()));
    FolderFault fault{};
    auto own = private_folder(named, fault);
    if (own || fault != FolderFault::held) {
        if (own)
            chosen.emplace(shared, named);
        return own;
    }
    // The name is held by a folder that is not ours or not private: a fresh one of our own
    // for this run, rather than none or theirs.
    std::string pattern = named.string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return own;
    velto::log("Velto").warn("{}; this run uses the new private folder {} instead",
                             own.error().message, pattern);
    return chosen.emplace(shared, fs::path(pattern)).first->second;
}
Result<fs::path> private_update_dir() {
    return private_folder(temp_dir() / ("velto-update-" + std::to_string(geteuid())));
}

Result<fs::path> current_exe() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return os_error(error.value());
    return path;
}

Result<fs::path> exe_dir() {
    VELTO_TRY(exe, current_exe());
    if (!exe.has_parent_path() || exe.parent_path() == exe)
        return os_error(ENOENT);
    return exe.parent_path();
}

std::string path_text(const fs::path& path) {
    return records::utf8_lossy(path.native());
}

}  // namespace velto::platform
