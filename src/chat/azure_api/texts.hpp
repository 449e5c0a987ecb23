#pragma once
// The client's fixed texts: its console prefix and the failures the user reads.

#include <string_view>

namespace velto::azure {

inline constexpr std::string_view k_prefix = "[Azure API Client] ";
inline constexpr std::string_view k_auth_failed = "Authentication failed. Please sign in again.";
inline constexpr std::string_view k_unknown_error = "Unknown error";
inline constexpr std::string_view k_safety_warning =
    "The AI's response was filtered for safety. The model attempted to generate content that "
    "violates safety guidelines.";
inline constexpr std::string_view k_incomplete_stream =
    "The reply ended before the service finished it. Please try again.";

}  // namespace velto::azure
