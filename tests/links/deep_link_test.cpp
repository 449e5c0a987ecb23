/*
 * Checks the deep-link functions against tables of inputs and expected results. The tests go from
 * recognising a link, through hiding its query and fragment in debug output, to extracting the
 * path that decides whether it is the auth callback. They share no state, and each row is judged
 * on its own, with its input shown on a mismatch.
 */
#include "links/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::links {
namespace {

TEST(LinksDeepLink, WhatCountsAsADeepLink) {
    struct Case {
        std::string text;
        bool deep_link;
        bool sign_in;  // the identity provider's redirect
    };
    const std::vector<Case> cases = {
        {"velto://auth/callback", true, false},
        {"velto://", true, false},
        {"velto:/", false, false},
        {"Velto://x", false, false},
        {"VELTO://x", false, false},
        {"msal1234://auth?code=1", true, true},
        {"MSAL1234://auth?code=1", true, true},
        {"MsAl-anything", true, true},
        {"msa", false, false},
        {"", false, false},
        {"/usr/bin/velto", false, false},
        {"--flag", false, false},
        {"xmsal://", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_deep_link(c.text), c.deep_link) << c.text;
        EXPECT_EQ(is_sign_in_link(c.text), c.sign_in) << c.text;
    }
}

TEST(LinksDeepLink, RedactionCutsQueryAndFragmentOfLinksOnly) {
    // The cut is at whichever of "?" and "#" comes first: "#a?b" goes as a whole. Text that is no
    // link keeps its question mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"velto:///auth/callback?code=secret&state=1", "velto:///auth/callback***"},
        {"msalabc://auth#id_token=secret", "msalabc://auth***"},
        {"msalabc://auth#a?b", "msalabc://auth***"},
        {"velto://plain/path", "velto://plain/path"},
        {"/path/with?question", "/path/with?question"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(redact_deep_link(text), expected) << text;
}

TEST(LinksDeepLink, DebugFormsEscapeAndRedact) {
    EXPECT_EQ(debug_quote("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u{1}\"");
    EXPECT_EQ(debug_list({}), "[]");
    // Links are redacted inside a list too, while the other arguments are only quoted.
    EXPECT_EQ(debug_list({"/bin/velto", "msalX://auth?code=1", "x y"}),
              "[\"/bin/velto\", \"msalX://auth***\", \"x y\"]");
}

TEST(LinksDeepLink, UrlPathAsTheUrlParserSeesIt) {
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
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(velto_url_path(text), expected) << text;
}

TEST(LinksDeepLink, AuthCallbackPaths) {
    // A doubled leading slash is accepted, but a trailing slash or other letter case is not. With
    // two slashes "auth" is the host, so that link is no callback.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"velto:///auth/callback?code=1", true},    {"velto:////auth/callback", true},
        {"velto://auth/callback?code=1", false},    {"velto:///auth/callback/", false},
        {"velto:///Auth/Callback", false},          {"velto://bad host/auth/callback", false},
        {"velto://[1::2::3]/auth/callback", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_auth_callback(text), expected) << text;
}

}  // namespace
}  // namespace velto::links
