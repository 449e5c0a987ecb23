/*
 * Names, creates and writes the update's files so that each is a fresh regular file in the
 * intended folder. create_new_file_at does the work relative to an open folder descriptor;
 * create_new_file gets that descriptor from folder_of, and write_new_file adds the content and
 * confirms that the path leads to it. System failures are reported through errno values.
 * quoted_path makes paths readable in log lines.
 */
#include "update/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/folder_walk.hpp"
#include "platform/paths.hpp"
#include "platform/private_folder.hpp"
#include "records/utf8.hpp"

namespace velto::update {
namespace fs = std::filesystem;

Result<fs::path> update_temp_dir() {
    VELTO_TRY(folder, platform::private_update_dir());
    std::string text = folder.native();
    if (!text.ends_with('/'))
        text += '/';
    return fs::path(text);
}

// Joined as text, not with path's operator/, under which an absolute name would replace the
// folder. An empty folder gives the name alone.
fs::path join_file(const fs::path& folder, std::string_view name) {
    std::string text = folder.native();
    if (!text.empty() && !text.ends_with('/'))
        text += '/';
    return fs::path(text + std::string(name));
}

std::string quoted_path(const fs::path& path) {
    const std::string& text = path.native();
    std::string out = "\"";
    char code[16];
    for (std::size_t at = 0; at < text.size();) {
        const auto start = at;
        const auto point = records::code_point_at(text, at);
        at += point.length;
        if (!point.value) {
            // The cast keeps a byte such as 0xFF from widening as a negative number: it prints as
            // \x{ff}, not \x{ffffffff}.
            std::snprintf(code, sizeof code, "\\x{%x}", static_cast<unsigned char>(text[start]));
            out += code;
            continue;
        }
        const auto c = static_cast<UChar32>(*point.value);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\'':
                out += "\\'";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (!u_isprint(c) && c != ' ') {
            std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c));
            out += code;
        } else {
            out.append(text, start, at - start);
        }
    }
    return out + "\"";
}

Result<void> refuse_all_but_a_file_at(int folder, const std::string& name) {
    struct stat info {};
    // Without AT_SYMLINK_NOFOLLOW the link's target would be examined and the link test below
    // could not match.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return platform::os_error(errno);
    }
    if (S_ISLNK(info.st_mode))
        return platform::os_error(ELOOP);
    if (S_ISDIR(info.st_mode))
        return platform::os_error(EISDIR);
    if (!S_ISREG(info.st_mode))
        return platform::os_error(EEXIST);
    return {};
}

Result<platform::Fd> folder_of(const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (auto pinned = platform::pinned_folder_at(folder))
        return pinned->open();
    // O_PATH yields a descriptor that cannot read the folder but serves as the base for openat,
    // unlinkat and the like.
    platform::Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return platform::os_error(errno);
    return dir;
}

Result<platform::Fd> create_new_file_at(int folder, const std::string& name, mode_t mode) {
    if (!platform::plain_name(name))
        return platform::os_error(EINVAL);
    VELTO_TRY(refuse_all_but_a_file_at(folder, name));
    // Removing first gives the new file its own inode: a program with the old file open keeps the
    // old content.
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
        return platform::os_error(errno);
    // Exclusive and without following: whatever appears under the name meanwhile is refused.
    platform::Fd file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file)
        return platform::os_error(errno);
    // The umask cuts the mode given to openat (0666 under 022 becomes 0644); fchmod sets it
    // exactly.
    if (::fchmod(file.get(), mode) != 0)
        return platform::os_error(errno);
    return file;
}

Result<platform::Fd> create_new_file(const fs::path& path, mode_t mode) {
    VELTO_TRY(folder, folder_of(path));
    return create_new_file_at(folder.get(), path.filename().string(), mode);
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    VELTO_TRY(file, create_new_file(path, mode));
    struct stat written {};
    if (::fstat(file.get(), &written) != 0)
        return platform::os_error(errno);
    if (const int error = platform::write_all(file.get(), bytes))
        return platform::os_error(error);
    if (const int error = file.close())
        return platform::os_error(error);
    // The file is made through the folder's descriptor, but the programs that read it open it by
    // its path: that must lead to it.
    struct stat named {};
    const bool found = ::lstat(path.c_str(), &named) == 0;
    if (!found && errno != ENOENT)
        return platform::os_error(errno);
    // A missing name and one that leads to another inode are the same failure here: readers would
    // not get these bytes.
    if (!found || named.st_dev != written.st_dev || named.st_ino != written.st_ino)
        return platform::os_error(ESTALE);
    return {};
}

}  // namespace velto::update
