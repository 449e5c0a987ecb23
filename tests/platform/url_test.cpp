// The URL parser and serialiser, the form serialisation, path segments and the loopback-host
// test.

#include "platform/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velto::platform {
namespace {

std::string outcome(const Result<Url>& url) {
    return url ? url->href() : "! " + url.error().message;
}

TEST(PlatformUrl, ParsesAndSerialisesAsTheStandardDoes) {
    struct Case {
        std::string input;
        std::string expected;  // the serialisation, or "! " and the failure
    };
    const Case cases[] = {
        {"https:example.org", "https://example.org/"},
        {"https://////example.com///", "https://example.com///"},
        {"https://example.com/././foo", "https://example.com/foo"},
        {"https://EXAMPLE.com/../x", "https://example.com/x"},
        {"hello:world", "hello:world"},
        {"https://user:password@example.org/", "https://user:password@example.org/"},
        {"https://a@b:c@h/", "https://a%40b:c@h/"},
        {"https://:p@h/", "https://:p@h/"},
        {"https://example.org/foo bar", "https://example.org/foo%20bar"},
        {"https://example.org//", "https://example.org//"},
        {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
        {"https://example/%?%#%", "https://example/%?%#%"},
        {"https://h/^`{}|\"<>", "https://h/%5E%60%7B%7D|%22%3C%3E"},
        {"https://h/a%2e%2E/b/%2e", "https://h/a%2e%2E/b/"},
        {"https://h/a/%2e%2E", "https://h/"},
        {"https://h/\xC3\xA9\xFF", "https://h/%C3%A9%EF%BF%BD"},
        {"https://h/?a b'c#d e`f", "https://h/?a%20b%27c#d%20e%60f"},
        {"velto://h/?a b'c", "velto://h/?a%20b'c"},
        // For a special scheme "\" is "/": the authority ends there.
        {"https://acct.example\\@evil.example/x", "https://acct.example/@evil.example/x"},
        {"https:\\\\h\\a\\b", "https://h/a/b"},
        {"velto://h\\@e/x", "velto://h%5C@e/x"},
        {"  https://h/x \x01", "https://h/x"},
        {"ht\ttps://h\n/x\r", "https://h/x"},
        {"https://h:443/", "https://h/"},
        {"http://h:443/", "http://h:443/"},
        {"wss://h:0443", "wss://h/"},
        {"https://h:/x", "https://h/x"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
        {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
        {"https://B\xC3\x9C"
         "CHER.example/",
         "https://xn--bcher-kva.example/"},
        {"https://%61cct.example/", "https://acct.example/"},
        {"velto://ex\xC3\xA4mple:1/x", "velto://ex%C3%A4mple:1/x"},
        {"velto://h", "velto://h"},
        {"velto:///auth/callback", "velto:///auth/callback"},
        {"velto:////auth", "velto:////auth"},
        {"velto:/.//x", "velto:/.//x"},
        {"velto:/a/..//x", "velto:/.//x"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"sc:a b ?q", "sc:a b%20?q"},
        {"file:///C|/demo", "file:///C:/demo"},
        {"file:///C:/../x", "file:///C:/x"},
        {"file://C:/x", "file:///C:/x"},
        {"file://loc%61lhost/x", "file:///x"},
        {"file:x", "file:///x"},
        {"", "! relative URL without a base"},
        {"example", "! relative URL without a base"},
        {"1https://h/", "! relative URL without a base"},
        {"https://", "! empty host"},
        {"https://user@/x", "! empty host"},
        {"https://:443/x", "! empty host"},
        {"https://h?x", "https://h/?x"},
        {"https://?x", "! empty host"},
        {"velto://:1/x", "! empty host"},
        {"https://example.com:demo", "! invalid port number"},
        {"https://[::1]:99999", "! invalid port number"},
        {"https://h:65536/", "! invalid port number"},
        {"https://1.2.3.256/", "! invalid IPv4 address"},
        {"https://1.2.3.4.5/", "! invalid IPv4 address"},
        {"https://[::1", "! invalid IPv6 address"},
        {"https://[zz]", "! invalid IPv6 address"},
        {"http://[www.example.com]/", "! invalid IPv6 address"},
        {"velto://[1::2::3]/x", "! invalid IPv6 address"},
        {"https://bad host", "! invalid international domain name"},
        {"https://a%00b/", "! invalid international domain name"},
        {"https://a\xE2\x80\x8D"
         "b/",
         "! invalid international domain name"},
        {"velto://a b/", "! invalid domain character"},
        {"velto://a^b/", "! invalid domain character"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        EXPECT_EQ(outcome(url), c.expected) << "input: " << c.input;
        // A serialisation parses back to itself.
        if (url) {
            EXPECT_EQ(outcome(parse_url(url->href())), url->href()) << "input: " << c.input;
        }
    }
}

std::string times(std::string_view text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST(PlatformUrl, HostsLongerThanDnsAllowsAreRefused) {
    const std::string refused = "! the host name is longer than DNS allows";
    const std::string a63 = std::string(63, 'a');
    // Three labels of 63 and the dots: 192 bytes.
    const std::string three = a63 + "." + std::string(63, 'b') + "." + std::string(63, 'c') + ".";
    const std::string ideographic_dot = "\xE3\x80\x82";  // U+3002, mapped to "."
    const std::string soft_hyphen = "\xC2\xAD";          // U+00AD, mapped to nothing
    const std::string u_umlaut = "\xC3\xBC";
    const std::string e_acute = "\xC3\xA9";
    // U+200D outside the context it is allowed in.
    const std::string joiner_label = std::string("a\xE2\x80\x8D") + "b";
    const std::string e_labels = times(e_acute + ".", 400'000);  // 1.2 MB
    struct Case {
        std::string name;
        std::string host;
        std::string expected;  // the serialised host, or "! " and the failure
    };
    const Case cases[] = {
        {"253 bytes", three + std::string(61, 'd'), three + std::string(61, 'd')},
        {"253 bytes and the root's dot", three + std::string(61, 'd') + ".",
         three + std::string(61, 'd') + "."},
        {"254 bytes", three + std::string(62, 'd'), refused},
        {"a label of 63", a63 + ".example", a63 + ".example"},
        {"a label of 64", a63 + "a.example", refused},
        {"a label of 64 written in capitals", std::string(64, 'A') + ".example", refused},
        {"a label of 63 written percent-encoded", times("%61", 63) + ".example", a63 + ".example"},
        // 114 bytes of UTF-8 whose Punycode is 63 characters.
        {"a Unicode label whose ASCII form is 63", times(u_umlaut, 57) + ".example",
         "xn--tda" + std::string(56, 'a') + ".example"},
        {"a Unicode label whose ASCII form is 64", times(u_umlaut, 58) + ".example", refused},
        {"253 bytes with ideographic dots (259 written)",
         a63 + ideographic_dot + std::string(63, 'b') + ideographic_dot + std::string(63, 'c') +
             ideographic_dot + std::string(61, 'd'),
         three + std::string(61, 'd')},
        {"400 bytes of ignorable code points in a short name",
         "exa" + times(soft_hyphen, 200) + "mple.com", "example.com"},
        {"1.2 MB of \"\xC3\xA9.\" labels", e_labels, refused},
        {"800 kB of ASCII", times("abcdefg.", 100'000), refused},
        // Combining marks of falling class, which the mapping reorders.
        {"40,000 combining marks after a letter",
         "a" + times("\xCC\x81", 20'000) + times("\xCC\xA3", 20'000), refused},
        // 121 kB, whose mapping the measure takes in pieces, cut between each letter and
        // the mark it composes with.
        {"55 letters, each with 1,100 ignorable code points and a mark it composes with",
         times("a" + times(soft_hyphen, 1'100) + "\xCC\x81", 55) + ".example",
         "xn--1ca" + std::string(54, 'a') + ".example"},
        // The last label alone is refused by the conversion; the whole is refused before it.
        {"a label the conversion refuses", e_acute + "." + joiner_label,
         "! invalid international domain name"},
        {"1.2 MB before a label the conversion refuses", e_labels + joiner_label, refused},
    };
    for (const auto& c : cases) {
        for (const std::string scheme : {"https://", "file://"}) {
            const std::string input = scheme + c.host + "/x";
            const std::string expected =
                c.expected.starts_with("! ") ? c.expected : scheme + c.expected + "/x";
            EXPECT_EQ(outcome(parse_url(input)), expected) << scheme << " " << c.name;
        }
    }
}

TEST(PlatformUrl, ComponentsInTheirSerialisedForms) {
    auto url = parse_url("HTTPS://u%3a:p w@[2001:db8::7]:8443/a/b?c=d#e");
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->scheme, "https");
    EXPECT_TRUE(url->special());
    EXPECT_EQ(url->username, "u%3a");
    EXPECT_EQ(url->password, "p%20w");
    EXPECT_EQ(url->host, "[2001:db8::7]");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->query, "c=d");
    EXPECT_EQ(url->fragment, "e");
    EXPECT_EQ(url->href_without_fragment(), "https://u%3a:p%20w@[2001:db8::7]:8443/a/b?c=d");

    auto opaque = parse_url("mailto:someone@example.org?x");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->special());
    EXPECT_FALSE(opaque->host);
    EXPECT_EQ(opaque->pathname(), "someone@example.org");
    EXPECT_EQ(opaque->query, "x");

    auto empty_host = parse_url("velto:///auth/callback#f");
    ASSERT_TRUE(empty_host);
    EXPECT_EQ(empty_host->host, "");
    EXPECT_EQ(empty_host->pathname(), "/auth/callback");
    EXPECT_FALSE(empty_host->query);
    EXPECT_EQ(empty_host->fragment, "f");
}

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
        {"web_search-2", "web_search-2"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"a/b", "a%2Fb"},
        {"q?x#y", "q%3Fx%23y"},
        {"two words", "two%20words"},
        {"%41", "%2541"},
        {"ü", "%C3%BC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_path_segment(c.name), c.segment) << c.name;
}

TEST(PlatformUrl, LoopbackHosts) {
    for (std::string_view host :
         {"localhost", "[::1]", "127.0.0.1", "127.255.255.255", "127.0.0.2"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (std::string_view host :
         {"", "LOCALHOST.example", "localhost.", "128.0.0.1", "127.0.0", "127.0.0.1.1",
          "127.0.0.256", "127.0.0.0001", "127..0.1", "127.0.0.1:80", "::1", "[::2]", "example.com"})
        EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace velto::platform
