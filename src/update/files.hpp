#pragma once
// The update's files in the private temporary folder: how they are named, shown in log lines
// and written.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

// The folder for the package and the launcher: the application's private temporary folder,
// reported with a trailing separator as the system's temporary folder is.
Result<std::filesystem::path> update_temp_dir();

// `folder` and `name` with one separator between them, none added when `folder` ends in one.
std::filesystem::path join_file(const std::filesystem::path& folder, std::string_view name);

// A path for log lines: in double quotes; backslash, double quote and apostrophe escaped by a
// backslash; tab, CR, LF and NUL as \t \r \n \0; other unprintable characters as \u{hex};
// bytes that are not UTF-8 as \x{hex}.
std::string quoted_path(const std::filesystem::path& path);

// Writes `bytes` as a new file at `path` with `mode`: a regular file already there is replaced;
// a link or anything else of that name is refused, and no link is ever followed. The error is
// the system's text.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes,
                            mode_t mode);

}  // namespace velto::update
