#pragma once
// The update check: where the release manifest lives, its retrieval, and its evaluation
// against the running version.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "records/records.hpp"

namespace velto::update {

// The built-in manifest address, used when VELTO_UPDATE_URL is not set.
std::string default_manifest_url();

// The manifest is a few hundred bytes; anything past this is not one.
inline constexpr std::uint64_t max_manifest_bytes = 1024 * 1024;

// Semantic-version precedence of `candidate` over `running`: the numeric core first (pieces
// separated by ".", each read as an unsigned 32-bit number, unreadable pieces dropped, missing
// ones 0); on an equal core a release is newer than a pre-release, and pre-releases compare
// identifier by identifier; build metadata plays no part.
bool is_newer_version(std::string_view candidate, std::string_view running);

// Reads the successful response's body as the manifest, checks its version and package
// address and compares it with `running_version`: an UpdateInfo for a newer release, nothing
// otherwise, or the error text. Logs as the check does.
Result<std::optional<records::UpdateInfo>> evaluate_manifest(platform::HttpResponse& response,
                                                             std::string_view running_version);

// The whole check with the running version given.
Result<std::optional<records::UpdateInfo>> check_for_updates(std::string_view running_version);

}  // namespace velto::update
