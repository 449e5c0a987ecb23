// Base64 whole and in pieces: a text cut anywhere decodes as the whole does, and a text that is
// not standard base64 is refused, for the same reason, however it is cut.

#include "records/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto::records {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// Every cut of `text` into two pieces, fed one after the other.
std::optional<std::vector<std::uint8_t>> decode_cut(std::string_view text, std::size_t cut) {
    std::vector<std::uint8_t> out;
    Base64Decoder decoder(out);
    if (!decoder.feed(text.substr(0, cut)) || !decoder.feed(text.substr(cut)) || !decoder.finish())
        return std::nullopt;
    return out;
}

TEST(Base64, StandardTextsDecodeWholeAndCutAnywhere) {
    struct Case {
        std::string_view text;
        std::string_view bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"AP8/+w==", std::string_view("\x00\xff\x3f\xfb", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(encode_base64(bytes_of(c.bytes)), c.text);
        EXPECT_EQ(decode_base64(c.text), bytes_of(c.bytes));
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
            EXPECT_EQ(decode_cut(c.text, cut), bytes_of(c.bytes)) << "cut at " << cut;
    }
}

TEST(Base64, OtherTextsAreRefusedWholeAndCutAnywhere) {
    for (const std::string_view text :
         {"Zg", "Zg=", "Zm9vY", "Z===", "====", "Zg=a", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(decode_base64(text), std::nullopt);
        for (std::size_t cut = 0; cut <= text.size(); ++cut)
            EXPECT_EQ(decode_cut(text, cut), std::nullopt) << "cut at " << cut;
    }
}

// Why a text is refused: the first reason that applies, the same however the text is cut.
TEST(Base64, RefusalsSayWhyWholeAndCutAnywhere) {
    struct Case {
        std::string_view text;
        std::string_view why;     // by the standard rules
        std::string_view strict;  // by the canonical ones, where they differ
    };
    const Case cases[] = {
        {"Zg", "Invalid padding", ""},
        {"Zm8", "Invalid padding", ""},
        {"Zg=", "Invalid padding", ""},
        {"Zg===", "Invalid padding", ""},
        {"Zm9v=", "Invalid padding", ""},
        {"====", "Invalid padding", ""},
        {"Zm9vY", "Encoded text cannot have a 6-bit remainder.", ""},
        {"Z===", "Encoded text cannot have a 6-bit remainder.", ""},
        {"Zm9v ", "Invalid byte 32, offset 4.", ""},
        {"Zm9v\nZm9v", "Invalid byte 10, offset 4.", ""},
        {"Zm-v", "Invalid byte 45, offset 2.", ""},
        {"Zm_v", "Invalid byte 95, offset 2.", ""},
        {"\xC3\xA9", "Invalid byte 195, offset 0.", ""},
        {"Z=g=", "Invalid byte 61, offset 1.", ""},
        {"Zg==Zg==", "Invalid byte 61, offset 2.", ""},
        {"Zg=a", "Invalid byte 61, offset 2.", ""},
        // A byte outside the alphabet comes first wherever it stands.
        {"Z=g=Zm9v!", "Invalid byte 33, offset 8.", ""},
        {"Zm9vY===!", "Invalid byte 33, offset 8.", ""},
        {"Zh==!", "Invalid byte 33, offset 4.", ""},
        // Bits past the data: refused by the canonical rules only.
        {"Zh==", "", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "", "Invalid last symbol 57, offset 2."},
        {"Zm9vZh==", "", "Invalid last symbol 104, offset 5."},
        {"Zh===", "Invalid padding", ""},
        {"Zh==Zg==", "Invalid byte 61, offset 2.", ""},
    };
    const auto why = [](std::string_view text, Base64Rules rules,
                        std::optional<std::size_t> cut) -> std::string {
        std::vector<std::uint8_t> out;
        Base64Decoder decoder(out, rules);
        bool fed = decoder.feed(text.substr(0, cut.value_or(text.size())));
        if (cut)
            fed = decoder.feed(text.substr(*cut)) && fed;
        auto whole = decoder.finish();
        EXPECT_TRUE(fed || !whole.ok()) << "a refused piece, yet a whole text";
        return whole ? std::string() : whole.error().message;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::string strict(c.strict.empty() ? c.why : c.strict);
        EXPECT_EQ(why(c.text, {}, std::nullopt), c.why);
        EXPECT_EQ(why(c.text, {.canonical = true}, std::nullopt), strict);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            EXPECT_EQ(why(c.text, {}, cut), c.why) << "cut at " << cut;
            EXPECT_EQ(why(c.text, {.canonical = true}, cut), strict) << "cut at " << cut;
        }
    }
    // The canonical rules refuse at the padding after such a symbol, not only at the end.
    std::vector<std::uint8_t> out;
    Base64Decoder canonical(out, {.canonical = true});
    EXPECT_TRUE(canonical.feed("Zh"));
    EXPECT_FALSE(canonical.feed("="));
    // What the standard rules let through decodes as its bits say.
    EXPECT_EQ(decode_base64("Zh=="), bytes_of("f"));
    EXPECT_EQ(decode_base64("Zm9="), bytes_of("fo"));
}

// Pieces of a multiple of 3 bytes join into the text of the whole.
TEST(Base64, PiecesOfWholeTriplesEncodeToTheWholesText) {
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::string pieces;
    for (std::size_t at = 0; at < data.size(); at += 48)
        append_base64(pieces,
                      std::span(data).subspan(at, std::min<std::size_t>(48, data.size() - at)));
    EXPECT_EQ(pieces, encode_base64(data));
    EXPECT_EQ(decode_base64(pieces), data);
}

}  // namespace
}  // namespace velto::records
