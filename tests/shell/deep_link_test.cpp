/*
 * Checks how deep links are recognised, redacted for output and reduced to a path. Each test runs
 * a table of inputs through one or two free functions, and nothing is shared between tests. The
 * last two tables belong together: the path found by the URL rules decides whether a link is an
 * auth callback.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/deep_link.hpp"

namespace velto::shell {
namespace {

TEST(ShellDeepLink, WhatCountsAsADeepLink) {
    // The velto scheme must match exactly, slashes included, while the msal prefix matches in any
    // case and needs no "://". Both count only at the very start of the text.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"velto://auth/callback", true},
        {"velto://", true},
        {"velto:/", false},
        {"Velto://x", false},
        {"VELTO://x", false},
        {"msal1234://auth?code=1", true},
        {"MSAL1234://auth?code=1", true},
        {"MsAl-anything", true},
        {"msa", false},
        {"", false},
        {"/usr/bin/velto", false},
        {"--flag", false},
        {"xmsal://", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_deep_link(text), expected) << text;
}

TEST(ShellDeepLink, RedactionCutsQueryAndFragmentOfLinksOnly) {
    // The cut falls at the first "?" or "#", whichever comes first, so "#a?b" goes as a whole.
    // Text that is no deep link keeps its question mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"velto:///auth/callback?code=secret&state=1", "velto:///auth/callback***"},
        {"msalabc://auth#id_token=secret", "msalabc://auth***"},
        {"msalabc://auth#a?b", "msalabc://auth***"},
        {"velto://plain/path", "velto://plain/path"},
        {"/path/with?question", "/path/with?question"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(redact_deep_link(text), expected) << text;
}

TEST(ShellDeepLink, DebugFormsEscapeAndRedact) {
    EXPECT_EQ(debug_quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"/bin/velto", "msalX://auth?code=1", "x y"}),
              "[\"/bin/velto\", \"msalX://auth***\", \"x y\"]");
}

TEST(ShellDeepLink, UrlPathAsTheUrlParserSeesIt) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"velto:///auth/callback?code=x", "/auth/callback"},
        {"velto://auth/callback?code=x", "/callback"},
        {"velto:////auth/callback", "//auth/callback"},
        {"velto://host/auth/./x/../callback#frag", "/auth/callback"},
        {"velto:///auth/%2E/callback", "/auth/callback"},
        {"velto://user:pw@host:8080/auth/callback", "/auth/callback"},
        {"velto://host", ""},
        {"velto://[::1]/auth/callback", "/auth/callback"},
        {"  velto:///auth/call\tback  ", "/auth/callback"},
        {"velto://ho st/auth/callback", std::nullopt},
        {"velto://host:99999/auth/callback", std::nullopt},
        {"velto://host:12a/auth/callback", std::nullopt},
        {"velto://user@/auth/callback", std::nullopt},
        {"velto://[zz]/x", std::nullopt},
        {"velto://[1::2::3]/auth/callback", std::nullopt},
        {"velto://[::1.2.3.4.5]/auth/callback", std::nullopt},
        {"velto://a^b/x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(velto_url_path(text), expected) << text;
}

TEST(ShellDeepLink, AuthCallbackPaths) {
    // The path "//auth/callback" passes too, but a trailing slash or another letter case does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"velto:///auth/callback?code=1", true},    {"velto:////auth/callback", true},
        {"velto://auth/callback?code=1", false},    {"velto:///auth/callback/", false},
        {"velto:///Auth/Callback", false},          {"velto://bad host/auth/callback", false},
        {"velto://[1::2::3]/auth/callback", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(is_auth_callback(text), expected) << text;
}

}  // namespace
}  // namespace velto::shell
