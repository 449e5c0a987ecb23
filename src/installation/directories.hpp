#pragma once
// The machine-wide install folder and the whole-tree copy that installs the companion server.
//
// Install folder: $ProgramFiles (read anew at every call) followed by "/Velto", else
// /opt/Velto; the server folder is its "server" subfolder. The texts are joined as they are:
// nothing is normalised, resolved or checked on disk.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::installation {

inline constexpr std::string_view default_program_files = "/opt";
inline constexpr std::string_view server_executable_name = "velto-server";

// Where the lookup and the installation look on this machine. Tests point them elsewhere.
struct Places {
    // The folder of the running executable, when it can be had.
    std::optional<std::filesystem::path> exe_dir;
    // The Program Files folder when $ProgramFiles is absent; also the base of the fixed
    // default paths, which never follow $ProgramFiles.
    std::string default_base{default_program_files};

    static Places of_this_process();
};

// The base ($ProgramFiles, or `default_base` when it is absent or not UTF-8) + "/Velto".
Result<std::string> get_install_dir(std::string_view default_base = default_program_files);
// get_install_dir() + "/server".
Result<std::string> get_server_dir(std::string_view default_base = default_program_files);

// A path exists when its metadata can be read, following links; any kind of entry counts.
bool present(const std::filesystem::path& path);

// Calls `visit` with the name of each entry of `folder` but "." and "..", in the order the
// file system lists them. A failure to list, or of `visit`, ends the walk with it.
Result<void> for_each_entry(const std::filesystem::path& folder,
                            const std::function<Result<void>(std::string_view name)>& visit);

// The whole-file copy: the target is replaced when it exists, a link copied as its content.
Result<void> copy_file_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Copies the tree below `source` into `destination` (created with its parents when missing),
// replacing files of the same name and deleting nothing; links are followed. A destination
// inside the source is refused, and a folder already entered (a link back up the tree, or
// to the destination) is not entered again. The first failure ends the copy.
Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                const std::filesystem::path& destination);

}  // namespace velto::installation
