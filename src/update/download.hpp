#pragma once
// The installer download: one GET of the package address into a file of the update's folder.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "records/result.hpp"
#include "update/files.hpp"

namespace velto::update {

// Checks the address and the destination again and fetches the body (refused when the answer
// is not a success, or longer than `max_bytes`), writing each piece as it arrives to a new file
// beside `destination` that takes its name once the whole body is in: memory holds one piece at
// a time, and a failed download leaves `destination` as it was. Answers the destination (mode
// 0600) with a read-only descriptor of the file written there, or the error text. Logs as
// "Velto::update".
Result<PackageFile> download_file(std::string_view url, std::filesystem::path destination,
                                  std::uint64_t max_bytes);

}  // namespace velto::update
