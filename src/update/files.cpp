#include "update/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/paths.hpp"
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

Result<void> refuse_all_but_a_file(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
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

Result<platform::Fd> create_new_file(const fs::path& path, mode_t mode) {
    VELTO_TRY(refuse_all_but_a_file(path));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return platform::os_error(errno);
    // Exclusive and without following: whatever appears under the name meanwhile is refused.
    platform::Fd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file)
        return platform::os_error(errno);
    if (::fchmod(file.get(), mode) != 0)
        return platform::os_error(errno);
    return file;
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    VELTO_TRY(file, create_new_file(path, mode));
    if (const int error = platform::write_all(file.get(), bytes))
        return platform::os_error(error);
    if (const int error = file.close())
        return platform::os_error(error);
    return {};
}

}  // namespace velto::update
