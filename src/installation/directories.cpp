/*
 * Works out the install folder as plain text and copies files and folder trees for the
 * installation. copy_dir_recursive compares the resolved paths first, then hands over to
 * copy_tree, which walks a folder through for_each_entry and calls itself for subfolders. One set
 * of folder identities is shared by the whole recursion and stops loops. A failed listing, folder
 * creation or file copy ends the walk with its error, while an entry whose stat fails is skipped.
 */
#include "installation/directories.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/utf8.hpp"

namespace velto::installation {
namespace fs = std::filesystem;

namespace {

// Device and inode together identify a folder whatever path leads to it, so a link and its target
// compare equal. The ordering is there for std::set.
struct FolderId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderId&) const = default;
};

Error fs_error(const std::error_code& error) {
    return platform::os_error(error.value());
}

std::optional<FolderId> folder_id(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderId{info.st_dev, info.st_ino};
}

// True when `inner` is `outer` or lies below it (both absolute and free of links).
bool lies_inside(const fs::path& inner, const fs::path& outer) {
    // Whole path components are compared, not characters: /opt/ab is not inside /opt/a, while
    // /opt/a/b is. Equal paths also reach the end of `outer` and count as inside.
    auto stop = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first;
    return stop == outer.end();
}

// `entered` holds every folder entered so far, sources and destinations alike: a link back up
// the tree or into the destination would otherwise copy without end.
Result<void> copy_tree(const fs::path& source, const fs::path& destination,
                       std::set<FolderId>& entered) {
    std::error_code error;
    struct stat info {};
    if (::stat(destination.c_str(), &info) != 0) {
        fs::create_directories(destination, error);
        if (error)
            return fs_error(error);
    }
    // The identity comes from stat, so it can be taken only once the folder exists. It must be in
    // the set before the source is listed, or a link to the destination found there would be
    // followed.
    if (auto id = folder_id(destination))
        entered.insert(*id);

    if (auto self = folder_id(source))
        entered.insert(*self);
    return for_each_entry(source, [&](std::string_view name) -> Result<void> {
        fs::path from = source / name;
        fs::path to = destination / name;
        struct stat kind {};
        if (::stat(from.c_str(), &kind) != 0)
            return {};  // such as a link whose target is gone
        if (S_ISREG(kind.st_mode))
            return copy_file_replacing(from, to);
        // With a link source/a/up that points to source, the identity is already in the set, so
        // the entry is skipped and the walk goes on.
        if (S_ISDIR(kind.st_mode) && !entered.contains({kind.st_dev, kind.st_ino})) {
            return copy_tree(from, to, entered);
        }
        // Fifos, sockets and devices are no server files; reading a fifo would block.
        return {};
    });
}

}  // namespace

// A link whose target is gone counts as absent, because stat follows it.
bool present(const fs::path& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

Result<void> for_each_entry(const fs::path& folder,
                            const std::function<Result<void>(std::string_view name)>& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing)
        return platform::os_error(errno);
    for (;;) {
        // readdir answers null both at the end and on failure, and only errno tells the two apart.
        // It is cleared before each call because `visit` may have left a value there.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0)
                return platform::os_error(errno);
            return {};
        }
        // The view points into the directory entry, which the next readdir may overwrite, so
        // `visit` must copy the name if it keeps it.
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (auto visited = visit(name); !visited)
            return visited;
    }
}

Result<void> copy_file_replacing(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        return fs_error(error);
    return {};
}

Places Places::of_this_process() {
    Places places;
    if (auto dir = platform::exe_dir())
        places.exe_dir = *dir;
    return places;
}

Result<std::string> get_install_dir(std::string_view default_base) {
    const char* set = std::getenv("ProgramFiles");
    std::string base = set != nullptr && records::is_valid_utf8(set) ? std::string(set)
                                                                     : std::string(default_base);
    return base + "/Velto";
}

Result<std::string> get_server_dir(std::string_view default_base) {
    return get_install_dir(default_base).transform([](const std::string& install) {
        return install + "/server";
    });
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    // canonical fails when the source does not exist. The check is then passed over, and the
    // listing in copy_tree reports the error.
    fs::path from = fs::canonical(source, error);
    if (!error) {
        // The destination may not exist yet, so weakly_canonical resolves the part that does and
        // keeps the rest. A source /a/b refuses both /a/b/c and /a/b itself.
        fs::path to = fs::weakly_canonical(fs::absolute(destination, error), error);
        if (!error && lies_inside(to, from)) {
            return fail("Cannot copy " + records::debug_quote(platform::path_text(source)) +
                        " into " + records::debug_quote(platform::path_text(destination)) +
                        ": the destination lies inside the source");
        }
    }
    std::set<FolderId> entered;
    return copy_tree(source, destination, entered);
}

}  // namespace velto::installation
