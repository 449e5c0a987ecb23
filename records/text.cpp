/*
 * Decodes percent escapes, splits text, and compares, searches and converts letter case. The ASCII
 * comparisons build on one another: the search tests each position with the equality check, which
 * folds both sides byte by byte and allocates nothing. Unicode lower-casing goes through ICU's
 * UTF-16 strings, except where the ASCII path serves instead.
 */
#include "records/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velto::records {

std::string percent_decode(std::string_view text, PercentInvalid invalid) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Index i + 2 must exist, so a "%" among the last two bytes counts as invalid and nothing
        // past the end is read.
        const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (high >= 0 && low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (invalid == PercentInvalid::keep_text) {
            return std::string(text);
        } else {
            // Only the sign is consumed here, so the bytes after it are looked at afresh: "%4x%41"
            // becomes "%4xA", while keep_text returns it unchanged.
            out.push_back('%');
        }
    }
    if (invalid == PercentInvalid::keep_text && out.find('\0') != std::string::npos)
        return std::string(text);
    return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // Without a separator `at` is npos, and substr then takes all that is left as the last
        // piece.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_upper(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t ascii_ifind(std::string_view text, std::string_view word, std::size_t from) noexcept {
    // Subtracting only after `from` is known to be in range keeps the size arithmetic from
    // wrapping. An empty word passes and is found at `from` itself, even at the end of the text.
    if (from > text.size() || word.size() > text.size() - from)
        return std::string_view::npos;
    for (std::size_t at = from; at + word.size() <= text.size(); ++at)
        if (ascii_iequals(text.substr(at, word.size()), word))
            return at;
    return std::string_view::npos;
}

std::string unicode_lower(std::string_view text) {
    // ASCII alone needs no tables, and ICU counts lengths in 32 bits.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return ascii_lower(text);
    }
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace velto::records
