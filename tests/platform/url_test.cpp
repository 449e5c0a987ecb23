// The form serialisation, path segments and the loopback-host test.

#include <gtest/gtest.h>

#include "platform/url.hpp"

namespace velto::platform {
namespace {

TEST(PlatformUrl, FormPairsAndPathSegments) {
    EXPECT_EQ(form_encode({{"title", "A & B"}, {"docType", ""}, {"x", "*-._~é/+"}}),
              "title=A+%26+B&docType=&x=*-._%7E%C3%A9%2F%2B");
    // Names are encoded like values; an empty first pair still separates from the next.
    EXPECT_EQ(form_encode({{"", ""}, {"a b", "openid offline_access api://x/y.read"}}),
              "=&a+b=openid+offline_access+api%3A%2F%2Fx%2Fy.read");
    EXPECT_EQ(form_encode({}), "");
    EXPECT_EQ(form_encode({{"k", std::string("a\0b\r\n=&%", 8)}}), "k=a%00b%0D%0A%3D%26%25");
    struct Case {
        std::string name;
        std::string segment;
    };
    const std::vector<Case> cases = {
        {"web_search-2", "web_search-2"}, {".", "%2E"},         {"..", "%2E%2E"},
        {"a/b", "a%2Fb"},                 {"q?x#y", "q%3Fx%23y"}, {"two words", "two%20words"},
        {"%41", "%2541"},                 {"ü", "%C3%BC"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_path_segment(c.name), c.segment) << c.name;
}

TEST(PlatformUrl, LoopbackHosts) {
    for (std::string_view host : {"localhost", "[::1]", "127.0.0.1", "127.255.255.255", "127.0.0.2"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (std::string_view host : {"", "LOCALHOST.example", "localhost.", "128.0.0.1", "127.0.0",
                                  "127.0.0.1.1", "127.0.0.256", "127.0.0.0001", "127..0.1",
                                  "127.0.0.1:80", "::1", "[::2]", "example.com"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace velto::platform
