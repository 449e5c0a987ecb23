// Unicode's character classes: white space, control characters and letters or digits of any
// script, and trimming white space from UTF-8 text that may hold invalid bytes.

#include "records/char_class.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/json.hpp"

namespace velto::records {
namespace {

TEST(CharClass, WhiteSpaceIsUnicodesProperty) {
    // Every White_Space character, then neighbours and look-alikes that are not.
    for (const char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0xA1, 0x180E, 0x200B,
                             0x2027, 0x202A, 0x2060, 0xFEFF, 0x3001, 0x61, 0x30})
        EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(CharClass, ControlCharactersAreCategoryCc) {
    const struct {
        std::string_view text;
        bool control;
    } cases[] = {
        {"", false},
        {"https://example.com/a\u00e9b \u2028", false},  // a line separator is no Cc
        {std::string_view("a\0b", 3), true},
        {"a\x1f", true},
        {"\x7f", true},
        {"a\u0085", true},  // C1, as UTF-8
        {"a\u009f", true},
        {"\u00a0", false},
        {"a\x85", false},  // a stray continuation byte is no character at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_unicode_control(c.text), c.control) << debug_quote(c.text);
    EXPECT_TRUE(is_unicode_control(0x00) && is_unicode_control(0x1F) && is_unicode_control(0x9F));
    EXPECT_FALSE(is_unicode_control(0x20) || is_unicode_control(0x7E) || is_unicode_control(0xA0));
}

TEST(CharClass, LettersAndDigitsOfAnyScript) {
    // ASCII's letters and digits; letters of other scripts, the feminine ordinal (Lo) and a
    // combining mark that is Alphabetic (U+0345); numbers of categories Nd, Nl and No.
    for (const char32_t c : {0x61, 0x7A, 0x41, 0x5A, 0x30, 0x39, 0xE9, 0x3A3, 0x416, 0x5D0, 0x4E2D,
                             0xAA, 0x345, 0x660, 0x2160, 0x16EE, 0xB2, 0x2460})
        EXPECT_TRUE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
    // ASCII's neighbours of letters and digits, punctuation, a mark that is not Alphabetic
    // (U+0301), spaces and an emoji.
    for (const char32_t c : {0x5F, 0x2D, 0x2E, 0x40, 0x5B, 0x60, 0x7B, 0x2F, 0x3A, 0x7F, 0x0, 0xB7,
                             0x301, 0xA0, 0x2028, 0x3000, 0x1F600})
        EXPECT_FALSE(is_unicode_alphanumeric(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(CharClass, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"\u00a0\u3000 data: x \r\u2028", "data: x"},
        {"\u2029a\u0085", "a"},
        {"a \u00a0 b", "a \u00a0 b"},  // inside stays
        {"\u00e9", "\u00e9"},
        {"\u200b", "\u200b"},  // zero width space is no White_Space
        // An invalid byte is kept, and so is everything from it to the other end.
        {" \xff ", "\xff"},
        {" \xC2 \u00a0", "\xC2"},      // a cut-off sequence
        {"\xC2\xA0\xA0 x", "\xA0 x"},  // a stray continuation byte after a whole space
        {"x \xE2\x80", "x \xE2\x80"},  // U+2028 cut short at the end
        {std::string_view("\0 x", 3), std::string_view("\0 x", 3)},  // NUL is no space
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode(c.in), c.out) << debug_quote(c.in);
}

}  // namespace
}  // namespace velto::records
