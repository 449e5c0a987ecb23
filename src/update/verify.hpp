#pragma once
// The downloaded package is run only when it is the one the publisher signed: its length is the
// release's `size`, and its Authenticode signature verifies and chains to the publisher's
// certificate pinned at build time. Windows asks WinVerifyTrust; here Debian's osslsigncode
// checks it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

// The pinned publisher certificate (PEM); empty when the build pinned none.
std::string_view publisher_certificate();

// Success, or "Update package verification failed: " and the reason. `temp` receives the
// pinned certificate as a file for the checker.
Result<void> verify_package(const std::filesystem::path& package, std::uint64_t size,
                            const std::filesystem::path& temp);

}  // namespace velto::update
