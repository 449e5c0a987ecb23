#include "records/base64.hpp"

#include <array>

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
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16u) | (std::uint32_t{bytes[i + 1]} << 8u) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(n >> shift) & 63u];
    }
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

bool Base64Decoder::feed(std::string_view piece) {
    for (const char c : piece) {
        if (m_failed)
            return false;
        if (m_ended) {
            m_failed = true;
            return false;
        }
        if (c == '=' && m_count >= 2) {
            ++m_pad;
            m_quad <<= 6u;
        } else {
            const int value = values[static_cast<unsigned char>(c)];
            if (value < 0 || m_pad > 0) {
                m_failed = true;
                return false;
            }
            m_quad = (m_quad << 6u) | static_cast<std::uint32_t>(value);
        }
        if (++m_count < 4)
            continue;
        m_out.push_back(static_cast<std::uint8_t>(m_quad >> 16u));
        if (m_pad < 2)
            m_out.push_back(static_cast<std::uint8_t>((m_quad >> 8u) & 0xFFu));
        if (m_pad < 1)
            m_out.push_back(static_cast<std::uint8_t>(m_quad & 0xFFu));
        m_ended = m_pad > 0;
        m_quad = 0;
        m_count = 0;
        m_pad = 0;
    }
    return !m_failed;
}

bool Base64Decoder::finish() {
    return !m_failed && m_count == 0;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    Base64Decoder decoder(out);
    if (!decoder.feed(text) || !decoder.finish())
        return std::nullopt;
    return out;
}

}  // namespace velto::records
