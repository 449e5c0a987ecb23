#pragma once
// The downloaded package is run only when it is the one the publisher signed: its length is the
// release's `size`, and its Authenticode signature verifies and chains to the publisher's
// certificate pinned at build time. Windows asks WinVerifyTrust; here Debian's osslsigncode
// checks it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.hpp"
#include "update/files.hpp"

namespace velto::update {

// The pinned publisher certificate (PEM); empty when the build pinned none.
std::string_view publisher_certificate();

// Who checks the signature, against which publisher, and for how long at most.
struct SignatureCheck {
    std::string program{};      // osslsigncode, or a stand-in that takes its arguments
    std::string certificate{};  // PEM
    std::chrono::milliseconds limit{};
};

// osslsigncode, the pinned publisher and two minutes.
SignatureCheck default_signature_check();

// Success, or "Update package verification failed: " and the reason. The checker reads the
// package through its descriptor, needs no network (the pinned publisher decides, so no
// revocation list is fetched). The whole check ends within the limit, the checker's one
// question about its options (asked once per process and checker) included; a checker still
// running then is ended with its group. `folder` receives the certificate as a file for the
// checker. Succeeds only while the package's path still names the file checked.
Result<void> verify_package(const PackageFile& package, std::uint64_t size,
                            const std::filesystem::path& folder,
                            const SignatureCheck& check = default_signature_check());

}  // namespace velto::update
