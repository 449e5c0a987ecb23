#pragma once
// Puts the companion server's files into a folder, from the first source that exists:
//   1. the bundle beside the executable, resources/server (its whole tree)
//   2. the fixed location <default base>/Velto (its files, one level)
//   3. the server folder beside the executable (its files, one level)

#include <string_view>

#include "installation/directories.hpp"
#include "records/result.hpp"

namespace velto::installation {

inline constexpr std::string_view no_server_files = "No server files found in any location";

// Copies into `destination`; fails with the file system's error of the source it committed
// to, or with no_server_files when none exists. Nothing is undone after a failure.
Result<void> extract_server_files(std::string_view destination,
                                  const Places& places = Places::of_this_process());

}  // namespace velto::installation
