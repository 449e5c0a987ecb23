#pragma once
// The update's files in a private folder of their own: how they are named, shown in log lines,
// created and written.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::update {

// The folder for the package and the launcher: a private folder of their own beside the
// application's temporary folder, which the page may write to; reported with a trailing
// separator as the system's temporary folder is.
Result<std::filesystem::path> update_temp_dir();

// The downloaded package: its path in the update's folder and a read-only descriptor of the
// very file written there. The signature check reads through the descriptor.
struct PackageFile {
    std::filesystem::path path{};
    platform::Fd file{};
};

// `folder` and `name` with one separator between them, none added when `folder` ends in one.
std::filesystem::path join_file(const std::filesystem::path& folder, std::string_view name);

// A path for log lines: in double quotes; backslash, double quote and apostrophe escaped by a
// backslash; tab, CR, LF and NUL as \t \r \n \0; other unprintable characters as \u{hex};
// bytes that are not UTF-8 as \x{hex}.
std::string quoted_path(const std::filesystem::path& path);

// Success when nothing is at `name` in `folder` or a regular file is; a link (never followed), a
// folder or anything else there is refused with the system's text.
Result<void> refuse_all_but_a_file_at(int folder, const std::string& name);

// The folder that holds `file`, opened: a pinned private folder (the update's) by its
// descriptor, so what is made there lands in the very folder pinned whatever was put under its
// name since; any other folder by its path.
Result<platform::Fd> folder_of(const std::filesystem::path& file);

// Creates `name` in `folder` as a new, empty file with `mode`, open for writing: a regular file
// already there is removed first; a link or anything else of that name is refused, and whatever
// appears under the name meanwhile as well. The error is the system's text.
Result<platform::Fd> create_new_file_at(int folder, const std::string& name, mode_t mode);
// The same for `path`, in the folder folder_of opens.
Result<platform::Fd> create_new_file(const std::filesystem::path& path, mode_t mode);

// Writes `bytes` as a new file at `path` with `mode`, as create_new_file makes it; refused
// (ESTALE) where `path` then leads to another file, as where its folder's name was swapped.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace velto::update
