// Letter case: the ASCII helpers leave every non-ASCII byte alone; Unicode lower-casing follows
// the root locale.

#include "records/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto::records {
namespace {

TEST(AsciiCase, LowerAndUpperChangeOnlyAsciiLetters) {
    struct Case {
        std::string in, lower, upper;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Content-Length", "content-length", "CONTENT-LENGTH"},
        {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
        {"\xC3\x84rger \xC3\xA4", "\xC3\x84rger \xC3\xA4", "\xC3\x84RGER \xC3\xA4"},
        {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(ascii_upper(c.in), c.upper) << c.in;
    }
}

TEST(AsciiCase, ComparisonsIgnoreAsciiCaseOnly) {
    struct Case {
        std::string_view text, word;
        bool equals, starts;
        std::size_t found;
    };
    constexpr auto none = std::string_view::npos;
    const Case cases[] = {
        {"Connection", "connection", true, true, 0},
        {"connection", "CONNECTION", true, true, 0},
        {"Content-Length", "content-", false, true, 0},
        {"content", "content-length", false, false, none},
        {"x-Bearer y", "bearer", false, false, 2},
        {"", "", true, true, 0},
        {"abc", "", false, true, 0},
        {"\xC3\x84", "\xC3\xA4", false, false, none},  // Ä and ä differ outside ASCII
        {"[", "{", false, false, none},                // 0x5B and 0x7B are no letter pair
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "LLVMPIPE", false, true, 0},
        {"Mesa SOFTWARE Rasterizer", "software rasterizer", false, false, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_iequals(c.text, c.word), c.equals) << c.text << " / " << c.word;
        EXPECT_EQ(ascii_istarts_with(c.text, c.word), c.starts) << c.text << " / " << c.word;
        EXPECT_EQ(ascii_ifind(c.text, c.word), c.found) << c.text << " / " << c.word;
    }
    EXPECT_EQ(ascii_ifind("a-KEY b-key", "key", 3), 8u);
    EXPECT_EQ(ascii_ifind("key", "key", 4), none);
}

TEST(HexDigits, EitherCaseAndNothingElse) {
    struct Case {
        char c;
        int value;
    };
    const Case cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'f', 15}, {'g', -1},
                          {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xC1', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(hex_digit_value(c.c), c.value) << c.c;
}

TEST(UnicodeCase, LowerFollowsTheRootLocale) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Report.PDF", "report.pdf"},
        {"ABC_def", "abc_def"},
        {"\u00c9T\u00c9", "\u00e9t\u00e9"},
        {"\u03a3\u0399\u03a3", "\u03c3\u03b9\u03c2"},  // final sigma at the end of the word
        {"\u212a", "k"},                               // Kelvin sign
        {"\u0130", "i\u0307"},                         // dotted capital I, full mapping
        {"I", "i"},                                    // no dotless i
        {"\u1e9e", "\u00df"},                          // capital sharp s
        {" X ", " x "},                                // nothing trimmed
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velto::records
