/*
 * Turns bytes into base64 text and back, working on groups of three bytes and four symbols. The
 * encoder is a plain loop over groups with a padded tail. The decoder keeps its state between
 * calls to feed: each character goes to take_symbol or take_pad, which append bytes as groups
 * become complete and note what went wrong. finish then turns those notes into one answer, so it
 * must be called after the last piece, even when every feed gave true.
 */
#include "records/base64.hpp"

#include <array>
#include <string>

namespace velto::records {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A character's value, or -1 for one outside the alphabet.
constexpr std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> out{};
    out.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        out[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return out;
}();

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    // Rounds up to whole groups before multiplying: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16u) | (std::uint32_t{bytes[i + 1]} << 8u) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(n >> shift) & 63u];
    }
    // One or two bytes are left. The single byte 0x4D becomes n = 0x4D0000, whose top two sixes of
    // bits are 19 and 16: "TQ==". Empty input never gets here and appends nothing.
    if (i < bytes.size()) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16u;
        if (i + 1 < bytes.size())
            n |= std::uint32_t{bytes[i + 1]} << 8u;
        out += alphabet[(n >> 18) & 63u];
        out += alphabet[(n >> 12) & 63u];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63u] : '=';
        out += '=';
    }
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

// Only a byte outside the alphabet stops the scan. After a padding error the characters are still
// walked, because finish reports such a byte ahead of any padding error, even if it comes later.
bool Base64Decoder::feed(std::string_view piece) {
    for (const char c : piece) {
        // The first byte outside the alphabet decides the answer: nothing after it counts.
        if (m_bad_offset)
            return false;
        if (c == '=') {
            take_pad();
        } else if (const int value = values[static_cast<unsigned char>(c)]; value >= 0) {
            take_symbol(c, value);
        } else {
            m_bad_offset = m_offset;
            m_bad_byte = static_cast<unsigned char>(c);
            m_failed = true;
        }
        ++m_offset;
    }
    return !m_failed;
}

void Base64Decoder::take_symbol(char c, int value) {
    if (m_first_pad) {
        m_pad_inside = true;
        m_failed = true;
    }
    // Only the run of "=" that closes the text may count as its padding.
    m_pad_run = 0;
    m_quad = (m_quad << 6u) | static_cast<std::uint32_t>(value);
    m_last = c;
    m_last_offset = m_offset;
    // Counting goes on after a failure, since finish needs the symbol count; only the output
    // stops. "TWFu" gives 19, 22, 5, 46, joined to 0x4D616E, which is three bytes.
    if (++m_symbols % 4 != 0)
        return;
    if (!m_failed) {
        m_out.push_back(static_cast<std::uint8_t>(m_quad >> 16u));
        m_out.push_back(static_cast<std::uint8_t>((m_quad >> 8u) & 0xFFu));
        m_out.push_back(static_cast<std::uint8_t>(m_quad & 0xFFu));
    }
    m_quad = 0;
}

void Base64Decoder::take_pad() {
    if (!m_first_pad)
        m_first_pad = m_offset;
    ++m_pad_run;
    // One symbol holds 6 bits and cannot make a byte, so no padding can complete it.
    if (m_symbols % 4 == 1 || m_pad_run > pad_needed() || (m_rules.canonical && !pad_bits_zero()))
        m_failed = true;
    if (m_failed || m_pad_run != pad_needed())
        return;
    // The padding is whole: the group's last one or two bytes.
    if (m_symbols % 4 == 2) {
        // Two symbols hold 12 bits, of which the low 4 are unused: "TQ==" gives 0x4D0, then 0x4D.
        // m_quad is not cleared, as finish checks its unused bits again.
        m_out.push_back(static_cast<std::uint8_t>((m_quad >> 4u) & 0xFFu));
    } else {
        m_out.push_back(static_cast<std::uint8_t>((m_quad >> 10u) & 0xFFu));
        m_out.push_back(static_cast<std::uint8_t>((m_quad >> 2u) & 0xFFu));
    }
}

// How many "=" end the text after the symbols so far.
std::size_t Base64Decoder::pad_needed() const noexcept {
    const std::size_t rest = m_symbols % 4;
    return rest == 2 ? 2 : rest == 3 ? 1 : 0;
}

// Whether the bits of the last symbol that no byte takes are zero: 4 of them after two symbols
// of a group, 2 after three.
bool Base64Decoder::pad_bits_zero() const noexcept {
    // "TR==" leaves the unused bits at 0001, so the canonical rule refuses it; without that rule
    // it decodes to 0x4D, as "TQ==" does.
    const std::size_t rest = m_symbols % 4;
    const std::uint32_t unused = rest == 2 ? 0xFu : rest == 3 ? 0x3u : 0u;
    return (m_quad & unused) == 0;
}

Result<void> Base64Decoder::finish() const {
    const auto invalid_byte = [](unsigned char c, std::size_t at) {
        return fail("Invalid byte " + std::to_string(c) + ", offset " + std::to_string(at) + ".");
    };
    if (m_bad_offset)
        return invalid_byte(m_bad_byte, *m_bad_offset);
    if (m_pad_inside)
        return invalid_byte('=', *m_first_pad);
    if (m_symbols % 4 == 1)
        return fail("Encoded text cannot have a 6-bit remainder.");
    if (m_pad_run != pad_needed())
        return fail("Invalid padding");
    if (m_rules.canonical && !pad_bits_zero())
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(m_last)) +
                    ", offset " + std::to_string(m_last_offset) + ".");
    return {};
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    Base64Decoder decoder(out);
    // The decoder may have appended bytes before it failed; they are dropped with out. An empty
    // text gives an empty vector, not nullopt.
    if (!decoder.feed(text) || !decoder.finish())
        return std::nullopt;
    return out;
}

}  // namespace velto::records
