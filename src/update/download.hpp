#pragma once
// The installer download: one GET of the package address into a file of the temporary folder.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

// Checks the address and the destination again, fetches the whole body (refused when the
// answer is not a success, or longer than `max_bytes`) and only then writes it to
// `destination` (mode 0600). Answers the destination or the error text. Logs as "Velto::update".
Result<std::filesystem::path> download_file(std::string_view url,
                                            std::filesystem::path destination,
                                            std::uint64_t max_bytes);

}  // namespace velto::update
