#pragma once
// Standard base64 (the alphabet with "+" and "/", padded with "="), whole or in pieces: data too
// large to hold twice is encoded or decoded a piece at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::records {

// Appends the text of `bytes` to `out`. Pieces of a multiple of 3 bytes (all but the last)
// encode to texts that join into the text of the whole.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);
std::string encode_base64(std::span<const std::uint8_t> bytes);

struct Base64Rules {
    // Only the one text an encoder writes for the bytes: the bits of the last symbol that carry
    // no data must be zero (RFC 4648 lets a decoder refuse a text where they are not).
    bool canonical = false;
};

// Decodes a text that arrives in pieces, appending its bytes to `out`. The text must be
// standard base64: its length a multiple of 4, "=" only as the last one or two characters.
class Base64Decoder {
public:
    explicit Base64Decoder(std::vector<std::uint8_t>& out, Base64Rules rules = {})
        : m_out(out), m_rules(rules) {}
    // False, from then on, once the text so far cannot be standard base64.
    bool feed(std::string_view piece);
    // Whether the whole text was; if not, why, in the first of these that applies, however the
    // text was cut: "Invalid byte 32, offset 4." (the first byte outside the alphabet, else the
    // first "=" with a symbol after it), "Encoded text cannot have a 6-bit remainder.",
    // "Invalid padding", "Invalid last symbol 82, offset 1." (canonical only).
    Result<void> finish() const;

private:
    void take_symbol(char c, int value);
    void take_pad();
    std::size_t pad_needed() const noexcept;
    bool pad_bits_zero() const noexcept;

    std::vector<std::uint8_t>& m_out;
    Base64Rules m_rules;
    std::size_t m_offset = 0;   // characters so far
    std::size_t m_symbols = 0;  // of them in the alphabet
    std::uint32_t m_quad = 0;   // the symbols of the group so far
    char m_last = 0;            // the last symbol, and where it stood
    std::size_t m_last_offset = 0;
    std::optional<std::size_t> m_first_pad;   // where the first "=" stood
    std::size_t m_pad_run = 0;                // "=" since the last symbol
    bool m_pad_inside = false;                // a symbol after an "="
    std::optional<std::size_t> m_bad_offset;  // the first byte outside the alphabet
    unsigned char m_bad_byte = 0;
    bool m_failed = false;
};

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace velto::records
