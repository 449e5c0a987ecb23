/*
 * Finds the per-user base folders, the temporary folder and the running executable, and creates
 * folder chains on request. Each lookup prefers an absolute environment variable; the config, data
 * and cache folders otherwise hang below the home folder, which itself falls back to the password
 * database. System failures come back as errors built from errno values.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "records/utf8.hpp"

namespace velto::platform {
namespace fs = std::filesystem;

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    // Other codes keep their text but get no kind, so callers can tell only these two apart by
    // kind.
    const ErrorKind kind = code == ENOENT      ? ErrorKind::not_found
                           : code == ETIMEDOUT ? ErrorKind::timed_out
                                               : ErrorKind::none;
    return fail(kind, os_error_text(code));
}

namespace {

// An empty or relative value counts as unset, since its first character is not a slash.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

Result<fs::path> base_home(const char* variable, const char* fallback_below_home) {
    if (auto set = absolute_env(variable))
        return *set;
    // The home folder is looked up only when the variable gives nothing, and a failure there
    // passes through unchanged.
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
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings in `entry` point into `buffer`, which must outlive the copy into the returned
    // path.
    int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc != 0)
        return os_error(rc);
    // A user without an entry is reported as success with a null result, so the error code is
    // chosen here.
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

// For "/a/b" the prefixes are "/", "/a" and "/a/b". Trying mkdir first tolerates another process
// making the same folder meanwhile. `mode` affects only folders made here; existing ones keep
// theirs.
Result<void> make_folders(const fs::path& path, mode_t mode) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), mode) == 0)
            continue;
        int error = errno;
        if (error != EEXIST)
            return os_error(error);
        // stat follows links, so a link to a folder is accepted as part of the path.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0)
            return os_error(errno);
        if (!S_ISDIR(info.st_mode))
            return os_error(ENOTDIR);
    }
    return {};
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
    // The root is its own parent, so that comparison catches a path with no real folder above it.
    if (!exe.has_parent_path() || exe.parent_path() == exe)
        return os_error(ENOENT);
    return exe.parent_path();
}

std::string path_text(const fs::path& path) {
    return records::utf8_lossy(path.native());
}

}  // namespace velto::platform
