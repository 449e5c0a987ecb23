// Base64 whole and in pieces: a text cut anywhere decodes as the whole does, and a text that is
// not standard base64 is refused however it is cut.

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
