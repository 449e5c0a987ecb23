/*
 * Validates, repairs, cuts, decodes and encodes UTF-8 held in plain byte strings. One table of
 * lead bytes decides what is valid, and the strict sequence check and the measuring of broken runs
 * both rest on it, so validation, decoding and repair agree. The boundary helpers look only at
 * whether a byte is a continuation byte; they cut and count without validating.
 */
#include "records/utf8.hpp"

namespace velto::records {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the longest prefix at `at` that could still begin a valid sequence (at least 1):
// the "maximal subpart" that one replacement character stands for.
// What a lead byte asks of the bytes after it: how many, and the range of the first one
// (E0, ED, F0 and F4 narrow it to exclude overlong forms, surrogates and values past U+10FFFF).
struct Lead {
    std::size_t need = 0;  // 0: not a lead byte of a multi-byte sequence
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
};

// C0, C1 and F5 to FF get no entry, since they could only begin overlong forms or values past
// U+10FFFF. Continuation bytes and ASCII also yield need 0, so callers deal with ASCII first where
// it matters.
Lead lead_of(unsigned char b0) noexcept {
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return {.need = 1};
    if (b0 >= 0xE0 && b0 <= 0xEF)
        return {.need = 2, .lo = b0 == 0xE0 ? 0xA0U : 0x80U, .hi = b0 == 0xED ? 0x9FU : 0xBFU};
    if (b0 >= 0xF0 && b0 <= 0xF4)
        return {.need = 3, .lo = b0 == 0xF0 ? 0x90U : 0x80U, .hi = b0 == 0xF4 ? 0x8FU : 0xBFU};
    return {};
}

// Counts the lead and the following bytes that still fit it, stopping at the first misfit or the
// end of the text. E2 82 41 gives 2, so the 41 survives as a letter; E0 80 gives 1, because E0
// needs A0 or more next. `at` must lie inside the text.
std::size_t invalid_run(std::string_view text, std::size_t at) noexcept {
    const auto [need, lo, hi] = lead_of(static_cast<unsigned char>(text[at]));
    if (need == 0)
        return 1;
    std::size_t n = 1;
    for (std::size_t i = 0; i < need && at + n < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[at + n]);
        const unsigned l = i == 0 ? lo : 0x80U, h = i == 0 ? hi : 0xBFU;
        if (b < l || b > h)
            break;
        ++n;
    }
    return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80)
        return 1;
    const auto [need, lo, hi] = lead_of(b0);
    if (need == 0)
        return 0;
    // The last byte needed sits at at + need; a sequence cut off by the end of the text counts as
    // invalid.
    if (at + need >= text.size())
        return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        const unsigned l = i == 1 ? lo : 0x80U, h = i == 1 ? hi : 0xBFU;
        if (b < l || b > h)
            return 0;
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view text) {
    // `clean` marks the start of the valid bytes not yet copied, so good stretches are appended in
    // one piece rather than byte by byte.
    std::size_t i = 0, clean = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = utf8_sequence_length(text, i);
        if (n != 0) {
            i += n;
            continue;
        }
        out.append(text.substr(clean, i - clean));
        out.append(replacement);
        // The run is at least 1 byte, so the loop moves forward on any input.
        i += invalid_run(text, i);
        clean = i;
    }
    out.append(text.substr(clean));
}

std::size_t utf8_complete_length(std::string_view chunk) noexcept {
    const std::size_t size = chunk.size();
    // A sequence has at most 4 bytes, so an incomplete one has at most 3 and its lead must be
    // among the last three bytes.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const std::size_t at = size - back;
        const auto lead = static_cast<unsigned char>(chunk[at]);
        if (lead >= 0x80 && lead < 0xC0)
            continue;  // a continuation byte: look further back
        // ASCII or a byte that can't lead a sequence: waiting for more input would not complete
        // anything.
        if (lead < 0xC2 || lead > 0xF4)
            return size;
        const std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        if (back > need)
            return size;  // complete (or invalid) already
        // The bytes after the lead must fit the lead; invalid tails are not held back.
        return invalid_run(chunk, at) == back ? at : size;
    }
    // Reached with an empty chunk or when the bytes looked at are all continuation bytes, which no
    // later chunk can complete.
    return size;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_utf8_lossy(out, text);
    return out;
}

CodePoint code_point_at(std::string_view text, std::size_t at) noexcept {
    const std::size_t n = utf8_sequence_length(text, at);
    if (n == 0)
        return {};
    auto code = static_cast<char32_t>(static_cast<unsigned char>(text[at]));
    if (n > 1) {
        // Strips the length marker from the lead: the mask is 1F, 0F or 07 for 2, 3 or 4 bytes. E2
        // 82 AC starts as 2 and takes in 02 and 2C, six bits each, to give 20AC.
        code &= 0xFFU >> (n + 1);
        for (std::size_t i = 1; i < n; ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
    }
    return {.value = code, .length = n};
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = code_point_at(text, at);
        // Tests whether a value is present, not whether it is zero, so a NUL character decodes
        // like any other.
        if (!point.value)
            return std::nullopt;
        out.push_back(*point.value);
        at += point.length;
    }
    return out;
}

// The size of the code picks the shortest form, and each continuation byte carries six bits: 20AC
// becomes E2 82 AC. The range is not checked, so the caller must keep to valid code points.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

namespace {
bool is_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::size_t utf8_boundary_before(std::string_view text, std::size_t at) noexcept {
    // Also keeps text[at] below within bounds.
    if (at >= text.size())
        return text.size();
    // In text made up only of continuation bytes this walks back to 0, so a prefix cut there is
    // empty.
    while (at > 0 && is_continuation(text[at]))
        --at;
    return at;
}

std::size_t utf8_boundary_after(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && is_continuation(text[at]))
        ++at;
    return at < text.size() ? at : text.size();
}

std::size_t utf8_character_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text)
        count += is_continuation(c) ? 0 : 1;
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) noexcept {
    return text.substr(0, utf8_boundary_before(text, limit));
}

std::string quoted_input(std::string_view text) {
    if (text.size() <= quoted_input_limit)
        return std::string(text);
    std::string out(utf8_prefix(text, quoted_input_limit));
    // The mark comes on top of the limit, so the result can be three bytes longer than it.
    out += "\u2026";
    return out;
}

}  // namespace velto::records
