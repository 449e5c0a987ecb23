#pragma once
// Deep links (velto:// and the identity provider's msal… redirect scheme) as texts: what counts
// as one, its redaction in logs, the velto URL's path, and the schemes the deep-link plugin is
// configured with.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"

namespace velto::links {

// "velto://" (case-sensitive) or anything whose lower-cased text starts with "msal".
bool is_deep_link(std::string_view text);
// The sign-in redirect: a text whose lower-cased form starts with "msal".
bool is_sign_in_link(std::string_view text);

// For logs: a deep link loses everything from its first '?' or '#' on (replaced by "***");
// other texts are unchanged. Sign-in codes and tokens travel in those parts.
std::string redact_deep_link(std::string_view text);

// Debug forms for diagnostics: "text" with \" \\ and control characters escaped, and lists as
// ["a", "b"]. Deep links are redacted first.
std::string debug_quote(std::string_view text);
std::string debug_list(const std::vector<std::string>& items);

// The path of a velto URL as the URL parser (platform/url.hpp) yields it: no query, no
// fragment, dot segments resolved. Nothing when the text is no URL or of another scheme.
std::optional<std::string> velto_url_path(std::string_view text);
// "/auth/callback" or "//auth/callback".
bool is_auth_callback(std::string_view text);

// The URL schemes of the deep-link plugin's configuration, in order ("velto", "msal<client id>").
std::vector<std::string> configured_deep_link_schemes(const fw::AppHandle& app);
// The configured sign-in scheme: the one that starts with "msal".
std::optional<std::string> sign_in_scheme(const fw::AppHandle& app);

}  // namespace velto::links
