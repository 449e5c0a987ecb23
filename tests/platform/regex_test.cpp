#include "platform/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::platform {
namespace {

// The shell's default: web, mail and phone addresses.
constexpr std::string_view web_mail_phone = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

TEST(PlatformRegex, ReadsPatternsAsTheSettingsMeanThem) {
    using namespace std::string_literals;
    struct Case {
        std::string_view pattern;
        std::string text;
        bool matches;
    } cases[] = {
        {web_mail_phone, "https://ab", true},
        {web_mail_phone, "http://ab/c?d", true},
        {web_mail_phone, "mailto:a@b", true},
        {web_mail_phone, "tel:12", true},
        {web_mail_phone, "https://_x", true},
        {web_mail_phone, "https://a\0b"s, true},  // a NUL is a character like any other
        {web_mail_phone, "https://a", false},     // nothing after the first word
        {web_mail_phone, "tel:+12", false},
        {web_mail_phone, "HTTPS://ab", false},         // case counts
        {web_mail_phone, "https://\xc3\xa9x", false},  // \w is ASCII only
        {web_mail_phone, "https://a\nb", false},       // `.` stops at LF
        {web_mail_phone, "https://a\rb", false},       // and at CR
        {web_mail_phone, " https://ab", false},
        {web_mail_phone, "x\nhttps://ab", false},  // `^` is the text's start, not a line's
        {web_mail_phone, "javascript:alert(1)", false},
        {web_mail_phone, "file:///etc/passwd", false},
        {R"(^https://example\.com/)", "https://example.com/x", true},
        {R"(^https://example\.com/)", "https://exampleXcom/x", false},
        {R"(\.pdf$)", "https://a/b.pdf", true},
        {R"(\.pdf$)", "https://a/b.pdf\n", false},  // `$` is the text's end only
        {R"(^\S+$)", "https://a b", false},
        {R"(\bdocs\b)", "https://a/docs/x", true},
        {R"(\bdocs\b)", "https://a/xdocs", false},
    };
    for (const auto& c : cases) {
        auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex) << c.pattern << ": " << regex.error().message;
        auto matched = regex->search(c.text);
        ASSERT_TRUE(matched) << c.text << ": " << matched.error().message;
        EXPECT_EQ(*matched, c.matches) << c.pattern << " on " << c.text;
    }
}

// std::regex recursed once per character and ended the process at some tens of kilobytes.
TEST(PlatformRegex, LongTextsNeitherCrashNorRefuse) {
    auto regex = Regex::compile(web_mail_phone);
    ASSERT_TRUE(regex);
    for (std::string_view prefix : {"https://a", "http://a", "mailto:a", "tel:1"}) {
        const std::string text = std::string(prefix) + std::string(8u << 20, 'b');
        EXPECT_EQ(regex->search(text).value_or(false), true) << prefix;
    }
    EXPECT_EQ(regex->search("ftp://a" + std::string(8u << 20, 'b')).value_or(true), false);
}

TEST(PlatformRegex, APatternThatIsNoneSaysWhere) {
    auto regex = Regex::compile("^(https://");
    ASSERT_FALSE(regex);
    EXPECT_EQ(regex.error().message, "missing closing parenthesis at offset 10");
}

}  // namespace
}  // namespace velto::platform
