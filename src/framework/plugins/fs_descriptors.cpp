// File-system work through open descriptors: every step inside a folder already opened,
// never by path again, so a link swapped in after the scope check leads nowhere.

#include "framework/plugins/fs_descriptors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

#include "platform/folder_walk.hpp"
#include "platform/private_folder.hpp"
#include "records/utf8.hpp"

namespace velto::fw::builtin {

namespace stdfs = std::filesystem;

std::string errno_text() {
    return last_error().message();
}

std::string fd_link(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

std::string clipped(const stdfs::path& path) {
    return records::quoted_input(path.native());
}

std::string io_error(std::string_view what, const stdfs::path& path, const std::error_code& error) {
    return "failed to " + std::string(what) + " " + clipped(path) + ": " + error.message();
}

namespace {

// The folder a walk reached, or why not as the fs commands word it.
Result<platform::Fd> reached(platform::FolderWalk walk, const stdfs::path& shown,
                             std::string_view what) {
    if (walk.folder)
        return std::move(walk.folder);
    if (walk.error == 0)
        return forbidden_path(shown.native());
    return fail(io_error(what, shown, {walk.error, std::generic_category()}));
}

}  // namespace

// The base folder is reached from the root without a link, then checked on its descriptor: a
// folder of ours. The folders made on the way to it are the application's, private as the XDG
// rules ask, whatever the umask. $TEMP is the folder pinned at launch, reached by its
// descriptor, never by its name, which others may have swapped since; it is made again by its
// own routine when it went.
Result<platform::Fd> open_base(const FsScope::BaseFolder& base, const stdfs::path& shown,
                               std::string_view what, bool make) {
    if (base.temp) {
        if (!base.pinned)
            return forbidden_path(shown.native());
        int error = 0;
        auto dir = base.pinned->open(&error);
        if (dir)
            return dir;
        if (error == 0)
            return forbidden_path(shown.native());
        return fail(io_error(what, shown, {error, std::generic_category()}));
    }
    auto walk = platform::open_from_root(platform::path_parts(base.path), make, 0700);
    VELTO_TRY(dir, reached(std::move(walk), shown, what));
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0)
        return fail(io_error(what, shown, last_error()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return forbidden_path(shown.native());
    return dir;
}

// Opens the folder a checked path names, never through a link: from the base folder that holds
// it, held by its descriptor, or from the root for a path the user picked. The checked path has
// every existing link resolved, so a link met on the way is one swapped in since the check;
// whatever then acts inside the opened folder acts where the check said. A part that is empty,
// "." or ".." or holds a NUL is refused: the check read the path otherwise than the system
// would. With `make`, missing folders are made on the way. Failures name `shown`, the command's
// own path, and `what` it was doing.
Result<platform::Fd> open_folder(const FsScope& scope, const stdfs::path& folder,
                                 const stdfs::path& shown, std::string_view what, bool make) {
    if (!folder.is_absolute() || folder.native().find('\0') != std::string::npos)
        return forbidden_path(shown.native());
    std::vector<std::string> parts = platform::path_parts(folder);
    if (const auto* base = scope.base_of(folder)) {
        VELTO_TRY(dir, open_base(*base, shown, what, make));
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(
                                                       platform::path_parts(base->path).size()));
        return reached(platform::open_below(std::move(dir), parts, make), shown, what);
    }
    return reached(platform::open_from_root(parts, make), shown, what);
}

namespace {

// Opens `name` inside `dir` as `flags` say, but never empties it and makes it only exclusively,
// so that `made` tells whether this very call made the file. A name made or removed by another
// process between the tries is tried again, a few times.
platform::Fd open_entry(int dir, const std::string& name, int flags, mode_t mode, bool& made) {
    made = false;
    const int plain = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
    const int exclusive = plain | O_CREAT | O_EXCL;
    if ((flags & O_CREAT) == 0)
        return platform::Fd(::openat(dir, name.c_str(), plain));
    const bool only_new = (flags & O_EXCL) != 0;
    constexpr int tries = 8;
    for (int i = 1;; ++i) {
        if (!only_new) {
            platform::Fd fd(::openat(dir, name.c_str(), plain));
            if (fd || errno != ENOENT)
                return fd;
        }
        platform::Fd fd(::openat(dir, name.c_str(), exclusive, mode));
        made = static_cast<bool>(fd);
        if (fd || errno != EEXIST || only_new || i == tries)
            return fd;
    }
}

// Whether the entry `name` of `dir` is a link.
bool is_link(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Removes the file this call made as `name` in `dir`, if the name still holds that very file
// and not one put in its place since.
void unmake(int dir, const std::string& name, int fd) {
    const int saved = errno;
    struct stat made {};
    struct stat now {};
    if (::fstat(fd, &made) == 0 && ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == now.st_dev && made.st_ino == now.st_ino) {
        ::unlinkat(dir, name.c_str(), 0);
    }
    errno = saved;
}

}  // namespace

// Opens a path that passed the scope check, inside its folder opened by the walk above. A link
// met as the last part is one that led nowhere at the check (a dangling link whose target a
// create would make outside) or one swapped in since: it is not followed. What was opened is
// checked once more, and only then changed: a refused call leaves everything as it was, so a
// file is emptied (O_TRUNC) after the check, and one this call made is removed again.
Result<platform::Fd> open_scoped(const FsScope& scope, const stdfs::path& checked, int flags,
                                 mode_t mode) {
    const auto forbidden = [&] { return forbidden_path(checked.native()); };
    // A base folder itself is opened as the walk holds it, and then as itself.
    const auto* base = scope.base_of(checked);
    const bool is_base =
        base != nullptr && platform::path_parts(base->path) == platform::path_parts(checked);
    VELTO_TRY(dir, is_base ? open_base(*base, checked, "open")
                           : open_folder(scope, checked.parent_path(), checked, "open"));
    const std::string name = is_base ? "." : checked.filename().string();
    if (!is_base && !platform::plain_name(name))
        return forbidden();
    bool made = false;
    platform::Fd fd = open_entry(dir.get(), name, flags, mode, made);
    if (!fd) {
        // A link as the last part is refused whatever it leads to, so that the answer tells
        // nothing of its target; opening a folder, the system says ENOTDIR for it, not ELOOP.
        const int error = errno;
        if (error == ELOOP || (error == ENOTDIR && is_link(dir.get(), name)))
            return forbidden();
        errno = error;
        return fail(io_error("open", checked, {error, std::generic_category()}));
    }
    std::error_code error;
    auto opened = stdfs::read_symlink(fd_link(fd.get()), error);
    if (error || !scope.check(opened.string())) {
        if (made)
            unmake(dir.get(), name, fd.get());
        return forbidden();
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail("failed to open " + clipped(checked) + ": " + errno_text());
    if ((flags & O_PATH) != 0 && S_ISLNK(info.st_mode))
        return forbidden();
    // Emptied as open(2) would: a regular file opened for writing; a pipe or a device is not.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    if ((flags & O_TRUNC) != 0 && !made && writes && S_ISREG(info.st_mode) &&
        ::ftruncate(fd.get(), 0) != 0) {
        return fail("failed to open " + clipped(checked) + ": " + errno_text());
    }
    return fd;
}

Listing listing_of(platform::Fd& folder) {
    Listing listing(::fdopendir(folder.get()));
    if (listing)
        folder.release();
    return listing;
}

// Removes the entry `name` of the folder `dir` (a file, a link or an empty folder): 0 or the
// errno.
int remove_at(int dir, const std::string& name) {
    if (!platform::plain_name(name))
        return EINVAL;
    if (::unlinkat(dir, name.c_str(), 0) == 0)
        return 0;
    if (errno != EISDIR)
        return errno;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {

// A folder the removal went down into: who it is, its name in the folder above, and where its
// names begin on the stack of names still to remove.
struct Level {
    dev_t device;
    ino_t inode;
    std::string name;
    std::size_t names_begin;
};

// Goes down into the folder `name` of `dir`, never through a link: its listing is read once,
// whole, onto `names`, and the folder held by `current` instead of the one it was entered from.
int enter(int dir, const std::string& name, std::vector<Level>& levels,
          std::vector<std::string>& names, Listing& current) {
    platform::Fd folder(
        ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return errno;
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return errno;
    Listing listing = listing_of(folder);
    if (!listing)
        return errno;
    const std::size_t begin = names.size();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry)
            break;
        const std::string_view child = entry->d_name;
        if (child != "." && child != "..")
            names.emplace_back(child);
    }
    if (errno != 0) {
        const int error = errno;
        names.resize(begin);
        return error;
    }
    levels.push_back({info.st_dev, info.st_ino, name, begin});
    current = std::move(listing);
    return 0;
}

// Back up from the folder `current` holds to the one it was entered from, through its "..": that
// must be the very folder the removal came down from, or the folder was moved or swapped
// meanwhile and what lies above it now is no part of the tree.
int leave(std::vector<Level>& levels, Listing& current) {
    const Level& above = levels[levels.size() - 2];
    platform::Fd up(::openat(::dirfd(current.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up)
        return errno;
    struct stat info {};
    if (::fstat(up.get(), &info) != 0)
        return errno;
    if (info.st_dev != above.device || info.st_ino != above.inode)
        return ESTALE;
    Listing listing = listing_of(up);
    if (!listing)
        return errno;
    current = std::move(listing);
    const std::string name = std::move(levels.back().name);
    levels.pop_back();
    if (::unlinkat(::dirfd(current.get()), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

}  // namespace

// As remove_at, and a folder with everything below it, however deep: one folder is held at a
// time (besides `dir`), each listing is read once, and the way back up goes through "..", checked
// against the folder it came down from. Each step is taken inside a folder the removal went down
// into from `dir` and no link is followed, so a link swapped in below, or a folder moved out of
// the tree, never leads outside it.
int remove_tree_at(int dir, const std::string& name) {
    // Only a folder that holds something is gone down into, at the top as below.
    const auto holds_entries = [](int error) { return error == ENOTEMPTY || error == EEXIST; };
    if (const int error = remove_at(dir, name); !holds_entries(error))
        return error;
    std::vector<Level> levels;
    std::vector<std::string> names;
    Listing current;
    if (const int error = enter(dir, name, levels, names, current))
        return error;
    for (;;) {
        if (names.size() == levels.back().names_begin) {
            if (levels.size() == 1)
                break;
            if (const int error = leave(levels, current))
                return error;
            continue;
        }
        const std::string child = std::move(names.back());
        names.pop_back();
        const int here = ::dirfd(current.get());
        // A file, a link or an empty folder goes at once; a name gone meanwhile is done.
        const int removed = remove_at(here, child);
        if (removed == 0 || removed == ENOENT)
            continue;
        if (!holds_entries(removed))
            return removed;
        if (const int error = enter(here, child, levels, names, current); error && error != ENOENT)
            return error;
    }
    current.reset();
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace velto::fw::builtin
