#pragma once
// What of a failure the user reads, and what of it only the console shows.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chat/azure_api/console.hpp"
#include "records/result.hpp"

namespace velto::azure {

// Turns a failure status and its body into the user text; prints the (redacted, capped) body
// on the console's error stream first.
std::string sanitize_error_message(int status, std::string_view body, const Console& console);
std::string sanitize_error_message(int status, std::string_view body);

// The upload's file bytes: canonical standard base64 (records/base64.hpp); a failure is
// "Failed to decode base64 file data: " and the decoder's description.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);
// A failure body as the console may show it: secrets redacted, line breaks escaped, capped.
std::string loggable_body(std::string_view body);

}  // namespace velto::azure
