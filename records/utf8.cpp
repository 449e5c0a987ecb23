#include "records/utf8.hpp"

namespace velto::records {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the longest prefix at `at` that could still begin a valid sequence (at least 1):
// the "maximal subpart" that one replacement character stands for.
std::size_t invalid_run(std::string_view text, std::size_t at) noexcept {
    const auto b0 = static_cast<unsigned char>(text[at]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    for (std::size_t i = 0; i < need && at + n < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[at + n]);
        const unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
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
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (at + need >= text.size())
        return 0;
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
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
        i += invalid_run(text, i);
        clean = i;
    }
    out.append(text.substr(clean));
}

std::size_t utf8_complete_length(std::string_view chunk) noexcept {
    const std::size_t size = chunk.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const std::size_t at = size - back;
        const auto lead = static_cast<unsigned char>(chunk[at]);
        if (lead >= 0x80 && lead < 0xC0)
            continue;  // a continuation byte: look further back
        if (lead < 0xC2 || lead > 0xF4)
            return size;
        const std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        if (back > need)
            return size;  // complete (or invalid) already
        // The bytes after the lead must fit the lead; invalid tails are not held back.
        return invalid_run(chunk, at) == back ? at : size;
    }
    return size;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_utf8_lossy(out, text);
    return out;
}

}  // namespace velto::records
