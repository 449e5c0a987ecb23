#pragma once
// The update's files in a private folder of their own: how they are named, shown in log lines,
// created and written.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "records/result.hpp"

namespace velto::update {

// The folder for the package and the launcher: a private folder of their own beside the
// application's temporary folder, which the page may write to; reported with a trailing
// separator as the system's temporary folder is.
Result<std::filesystem::path> update_temp_dir();

// An open descriptor of ours, closed with the handle.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { (void)close(); }

    int fd() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // The system's error of the close, which for a written file may be the write's own.
    Result<void> close();

private:
    int m_fd = -1;
};

// The downloaded package: its path in the update's folder and a read-only descriptor of the
// very file written there. The signature check reads through the descriptor.
struct PackageFile {
    std::filesystem::path path{};
    FileHandle file{};
};

// `folder` and `name` with one separator between them, none added when `folder` ends in one.
std::filesystem::path join_file(const std::filesystem::path& folder, std::string_view name);

// A path for log lines: in double quotes; backslash, double quote and apostrophe escaped by a
// backslash; tab, CR, LF and NUL as \t \r \n \0; other unprintable characters as \u{hex};
// bytes that are not UTF-8 as \x{hex}.
std::string quoted_path(const std::filesystem::path& path);

// Success when nothing is at `path` or a regular file is; a link (never followed), a folder or
// anything else there is refused with the system's text.
Result<void> refuse_all_but_a_file(const std::filesystem::path& path);

// Creates `path` as a new, empty file with `mode`, open for writing: a regular file already
// there is removed first; a link or anything else of that name is refused, and whatever appears
// under the name meanwhile as well. The error is the system's text.
Result<FileHandle> create_new_file(const std::filesystem::path& path, mode_t mode);

// Writes every byte to `fd`; the system's text when it cannot.
Result<void> write_all_bytes(int fd, std::string_view bytes);

// Writes `bytes` as a new file at `path` with `mode`, as create_new_file makes it.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace velto::update
