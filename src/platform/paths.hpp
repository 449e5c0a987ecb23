#pragma once
// Where things live on this system: the per-user folders named after the application
// identifier (XDG base directories), the temporary folder and the running executable.
// Errors carry the system's text in the form "Permission denied (os error 13)".

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The application's private folders in temp_dir() are pinned ones (private_folder.hpp).

// mkdir -p: the missing folders of `path` made with `mode` (less the umask), reporting the first
// failure's errno; a non-folder in the way is ENOTDIR. The application's own folders on the way
// to a file of its own are made 0700, as the XDG base-directory rules ask.
Result<void> make_folders(const std::filesystem::path& path, mode_t mode);

// The full path of the running executable (symbolic links resolved).
Result<std::filesystem::path> current_exe();
// The folder that holds the running executable.
Result<std::filesystem::path> exe_dir();

// A path as UTF-8 text for JSON and logs; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace velto::platform
