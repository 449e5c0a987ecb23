#pragma once
// Standard base64 (the alphabet with "+" and "/", padded with "="), whole or in pieces: data too
// large to hold twice is encoded or decoded a piece at a time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::records {

// Appends the text of `bytes` to `out`. Pieces of a multiple of 3 bytes (all but the last)
// encode to texts that join into the text of the whole.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// Decodes a text that arrives in pieces, appending its bytes to `out`. The text must be
// standard base64: its length a multiple of 4, "=" only as the last one or two characters.
class Base64Decoder {
public:
    explicit Base64Decoder(std::vector<std::uint8_t>& out) : m_out(out) {}
    // False, from then on, once the text so far cannot be standard base64.
    bool feed(std::string_view piece);
    // Whether the whole text was.
    bool finish();

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_quad = 0;
    int m_count = 0;       // characters of the quad so far
    int m_pad = 0;         // of them "="
    bool m_ended = false;  // a padded quad ends the text
    bool m_failed = false;
};

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace velto::records
