#pragma once
// Where things live on this system: the per-user folders named after the application
// identifier (XDG base directories), the temporary folder and the running executable.
// Errors carry the system's text in the form "Permission denied (os error 13)".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::platform {

// Names the per-user folders of the application.
inline constexpr std::string_view app_identifier = "com.velto.app";

// The system's message for an errno value followed by the code:
// "No such file or directory (os error 2)".
std::string os_error_text(int code);
// os_error_text wrapped as an Error, of kind not_found for ENOENT and timed_out for ETIMEDOUT.
Error os_error(int code);

// $XDG_CONFIG_HOME/com.velto.app, else $HOME/.config/com.velto.app (the home folder from the
// password database when HOME is unset). XDG variables that are not absolute are ignored,
// as the base-directory rules say. Nothing is created.
Result<std::filesystem::path> config_dir();
// $XDG_DATA_HOME/com.velto.app, else $HOME/.local/share/com.velto.app.
Result<std::filesystem::path> data_dir();
// $XDG_CACHE_HOME/com.velto.app, else $HOME/.cache/com.velto.app.
Result<std::filesystem::path> cache_dir();
// The current user's home folder.
Result<std::filesystem::path> home_dir();

// The base folders themselves, without the application's name: $XDG_CONFIG_HOME, else
// $HOME/.config; $XDG_DATA_HOME, else $HOME/.local/share; $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::filesystem::path> config_home();
Result<std::filesystem::path> data_home();
Result<std::filesystem::path> cache_home();
// $XDG_RUNTIME_DIR when it is absolute; there is no fallback.
std::optional<std::filesystem::path> runtime_dir();

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();

// `folder` created with mode 0700 when absent; refused unless it is a real folder (not a link)
// owned by this user that no one else may enter.
Result<std::filesystem::path> private_folder(const std::filesystem::path& folder);
// `folder` (absolute) made and checked as private_folder does, then opened from the root one
// part at a time without following a link and checked again on that descriptor: a folder of this
// user's that no one else may enter. Work done through the descriptor stays in that very folder,
// whatever is renamed or swapped on its path afterwards; the check by path alone cannot promise
// that where others may rename entries of the folder that holds it. When it fails and
// `failed_errno` is given, that receives the system's error number of the step that failed, or 0
// where the folder was refused (not made, reached through a link, not ours or not private).
Result<Fd> open_private_folder(const std::filesystem::path& folder, int* failed_errno = nullptr);
// The application's own temporary folder, temp_dir()/velto-<uid>, made and checked as
// private_folder does. Where that name is held by a folder that is not ours or not private, the
// process uses a fresh private folder beside it (velto-<uid>-XXXXXX, made as mkdtemp makes one)
// for the rest of its run, and logs why once. The shared temporary folder holds other programs'
// files and is open to every user, so nothing of ours goes there directly. Child processes get
// this folder as TMPDIR.
Result<std::filesystem::path> private_temp_dir();
// The folder of the update's package and launcher, temp_dir()/velto-update-<uid>, made and
// checked as the private temporary folder is. It lies beside that folder, not in it: the page
// may write below the private temporary folder, and nothing it writes may reach what the
// installer runs.
Result<std::filesystem::path> private_update_dir();

// The full path of the running executable (symbolic links resolved).
Result<std::filesystem::path> current_exe();
// The folder that holds the running executable.
Result<std::filesystem::path> exe_dir();

// A path as UTF-8 text for JSON and logs; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velto::platform
