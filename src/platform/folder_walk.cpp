/*
 * Walks down a path one name at a time, holding a descriptor on the folder reached so far and
 * resolving the next name against it. path_parts supplies the names, open_from_root starts the
 * walk at "/", and open_below takes the steps.
 */
#include "platform/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace velto::platform {

bool plain_name(std::string_view name) {
    // The explicit length keeps the NUL in the set; without it the literal would end after the
    // slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::vector<std::string> path_parts(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.relative_path())
        parts.push_back(part.string());
    // "/a/b/" splits into "a", "b" and an empty part, which open_below would refuse.
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    return parts;
}

FolderWalk open_below(Fd folder, const std::vector<std::string>& parts, bool make, mode_t mode) {
    const auto stop = [](int error) { return FolderWalk{.error = error}; };
    for (const auto& name : parts) {
        if (!plain_name(name))
            return stop(0);
        // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the type check below
        // can tell a link from other errors.
        Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && make) {
            // EEXIST means something else made the entry in the meantime; it is opened and checked
            // like any other.
            if (::mkdirat(folder.get(), name.c_str(), mode) != 0 && errno != EEXIST)
                return stop(errno);
            next.reset(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next)
            return stop(errno);
        struct stat info {};
        if (::fstat(next.get(), &info) != 0)
            return stop(errno);
        if (S_ISLNK(info.st_mode))
            return stop(0);
        if (!S_ISDIR(info.st_mode))
            return stop(ENOTDIR);
        // Closes the parent, now that the child is held.
        folder = std::move(next);
    }
    return {.folder = std::move(folder)};
}

FolderWalk open_from_root(const std::vector<std::string>& parts, bool make, mode_t mode) {
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return {.error = errno};
    return open_below(std::move(root), parts, make, mode);
}

}  // namespace velto::platform
