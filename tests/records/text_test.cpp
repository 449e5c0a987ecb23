// Letter case: the ASCII helpers leave every non-ASCII byte alone; Unicode lower-casing follows
// the root locale. Percent-decoding, splitting, trimming and UTF-8.

#include "records/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"
#include "records/utf8.hpp"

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

TEST(PercentDecode, EscapesBecomeBytesAndAStraySignKeepsItsPlaceOrTheText) {
    const struct {
        std::string_view in;
        std::string_view sign;  // a stray "%" kept where it stands
        std::string_view text;  // or the whole text kept
    } cases[] = {
        {"", "", ""},
        {"a%20b", "a b", "a b"},
        {"%41%4a%4A", "AJJ", "AJJ"},
        {"a+b", "a+b", "a+b"},  // "+" is no space
        {"%2B%25", "+%", "+%"},
        {"%C3%A9", "\xC3\xA9", "\xC3\xA9"},
        {"%ff", "\xff", "\xff"},  // any byte, valid UTF-8 or not
        {"%2541", "%41", "%41"},  // decoded once
        {"%41%", "A%", "%41%"},
        {"%41%4", "A%4", "%41%4"},
        {"%zz%41", "%zzA", "%zz%41"},
        {"%4g", "%4g", "%4g"},
        {"%%41", "%A", "%%41"},
        {"%\xC3\xA9", "%\xC3\xA9", "%\xC3\xA9"},
        {"a%00b", std::string_view("a\0b", 3), "a%00b"},  // a NUL keeps the text whole
        {std::string_view("a\0%41", 5), std::string_view("a\0A", 3), std::string_view("a\0%41", 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.sign) << debug_quote(c.in);
        EXPECT_EQ(percent_decode(c.in, PercentInvalid::keep_sign), c.sign) << debug_quote(c.in);
        EXPECT_EQ(percent_decode(c.in, PercentInvalid::keep_text), c.text) << debug_quote(c.in);
    }
}

TEST(Split, EveryPieceBetweenSeparatorsEmptyOnesToo) {
    using Pieces = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Pieces pieces;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"1.2.3", {"1", "2", "3"}},
        {"a..b", {"a", "", "b"}},
        {".", {"", ""}},
        {"example.com.", {"example", "com", ""}},
        {".a", {"", "a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.text, '.'), c.pieces) << c.text;
    EXPECT_EQ(split("x-y.z", '-'), (Pieces{"x", "y.z"}));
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

TEST(Trim, BlanksGoFromTheEndsOnly) {
    const struct {
        std::string_view in;
        std::string_view blanks;
        std::string_view both;
        std::string_view end;
    } cases[] = {
        {"", " \t", "", ""},
        {" \t ", " \t", "", ""},
        {"\t a b \t", " \t", "a b", "\t a b"},
        {"a", " \t", "a", "a"},
        // only the blanks named: a line end stays unless it is one
        {" v\r\n", " \t", "v\r\n", " v\r\n"},
        {" v \r\n", " \t\r\n", "v", " v"},
        {"\xC2\xA0x\xC2\xA0", " \t", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in, c.blanks), c.both) << c.in;
        EXPECT_EQ(trim_end(c.in, c.blanks), c.end) << c.in;
    }
    EXPECT_EQ(trim("  x\t"), "x");
}

TEST(Utf8, DecodingIsStrictAndEncodingIsItsInverse) {
    const struct {
        std::string_view text;
        std::optional<std::u32string> codes;
    } cases[] = {
        {"", U""},
        {"a\x7F", U"a\x7F"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"\xC0\x80", std::nullopt},          // overlong
        {"\xE0\x9F\xBF", std::nullopt},      // overlong
        {"\xED\xA0\x80", std::nullopt},      // surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"a\xC3", std::nullopt},             // cut short at the end
        {"\xC3(", std::nullopt},             // no continuation
        {"\x80", std::nullopt},              // a lone continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8(c.text), c.codes) << debug_quote(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), c.codes.has_value()) << debug_quote(c.text);
        if (!c.codes)
            continue;
        std::string encoded;
        for (char32_t code : *c.codes)
            append_utf8(encoded, code);
        EXPECT_EQ(encoded, c.text);
    }
}

TEST(Utf8, CodePointsOneAtATimeStepOverInvalidBytes) {
    const std::string_view text =
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xC3(\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82";
    const struct {
        std::size_t at;
        std::optional<char32_t> value;
        std::size_t length;
    } cases[] = {
        {0, U'a', 1},          {1, U'\u00E9', 2},     {3, U'\u20AC', 3},
        {6, U'\U0001F600', 4}, {7, std::nullopt, 1},   // inside a character
        {10, std::nullopt, 1},                         // a lone continuation
        {11, std::nullopt, 1},                         // a lead without its continuation
        {12, U'(', 1},         {13, std::nullopt, 1},  // a surrogate
        {16, std::nullopt, 1},                         // past U+10FFFF
        {20, std::nullopt, 1},                         // cut short at the end
    };
    for (const auto& c : cases) {
        const CodePoint point = code_point_at(text, c.at);
        EXPECT_EQ(point.value, c.value) << c.at;
        EXPECT_EQ(point.length, c.length) << c.at;
    }
}

TEST(Utf8, CutsFallOnCharacterBoundaries) {
    // "a" "é" (2 bytes) "€" (3 bytes) "b": boundaries at 0, 1, 3, 6, 7
    const std::string_view text =
        "a\xC3\xA9\xE2\x82\xAC"
        "b";
    const struct {
        std::size_t at;
        std::size_t before;
        std::size_t after;
    } cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3},   {4, 3, 6},
        {5, 3, 6}, {6, 6, 6}, {7, 7, 7}, {100, 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_boundary_before(text, c.at), c.before) << c.at;
        EXPECT_EQ(utf8_boundary_after(text, c.at), c.after) << c.at;
        EXPECT_EQ(utf8_prefix(text, c.at), text.substr(0, c.before)) << c.at;
    }
    // A text that starts inside a character has no boundary before its first whole one but 0.
    EXPECT_EQ(utf8_boundary_before("\x82\xAC"
                                   "b",
                                   1),
              0U);
    // The characters between those boundaries: a stray continuation byte starts none, any other
    // byte one, valid or not.
    EXPECT_EQ(utf8_character_count(text), 4U);
    EXPECT_EQ(utf8_character_count(""), 0U);
    EXPECT_EQ(utf8_character_count("\x82\xAC"
                                   "b"),
              1U);
    EXPECT_EQ(utf8_character_count("\xFF\xC3"), 2U);
}

TEST(Utf8, QuotedInputsStaySmall) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string ellipsis = "\xE2\x80\xA6";
    const struct {
        std::string input;
        std::string quoted;
    } cases[] = {
        {"", ""},
        {std::string(1024, 'a'), std::string(1024, 'a')},  // at the limit: whole
        {std::string(1025, 'a'), std::string(1024, 'a') + ellipsis},
        {std::string(1, '\0') + std::string(2048, 'a'),
         std::string(1, '\0') + std::string(1023, 'a') + ellipsis},
        // "€" over bytes 1023..1025 would be split at 1024: cut before it.
        {std::string(1023, 'a') + euro + "b", std::string(1023, 'a') + ellipsis},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted_input(c.input), c.quoted) << c.input.size();
    EXPECT_EQ(quoted_input(std::string(32u << 20, 'x')).size(), 1024u + ellipsis.size());
}

}  // namespace
}  // namespace velto::records
