/*
 * Fills, syncs and closes a temporary file beside the target and only then renames it over, so a
 * failure at an earlier step leaves the old content in place.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fd.hpp"

namespace velto::platform {

int write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                          mode_t mode) {
    // In the target's own folder, since a rename cannot cross file systems.
    std::string temp = (target.parent_path() / ".tmp-XXXXXX").native();
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return errno;
    // The error arrives by value, so close and unlink may change errno without hiding the first
    // cause.
    const auto give_up = [&](int error) {
        fd.reset();
        ::unlink(temp.c_str());
        return error;
    };
    if (::fchmod(fd.get(), mode) != 0)
        return give_up(errno);
    if (const int error = write_all(fd.get(), bytes))
        return give_up(error);
    // Else a crash soon after the rename can leave the new name on an empty file.
    if (::fsync(fd.get()) != 0)
        return give_up(errno);
    if (const int error = fd.close())
        return give_up(error);
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        return give_up(errno);
    return 0;
}

}  // namespace velto::platform
