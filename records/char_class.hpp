#pragma once
// Character classes by Unicode's rules, for texts a person writes in any script: white space
// and letters or digits. Protocol words keep to ASCII's classes (text.hpp).

#include <string_view>

namespace velto::records {

// The White_Space property: ASCII's six, U+0085, the no-break and typographic spaces and the
// line and paragraph separators.
constexpr bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Unicode's control characters (category Cc): U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_unicode_control(char32_t c) noexcept {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}
// Whether UTF-8 `text` holds a control character (a byte that starts no valid sequence is none).
bool has_unicode_control(std::string_view text) noexcept;

// An ASCII letter or digit, or a character above U+007F that is Alphabetic or of category Nd,
// Nl or No.
bool is_unicode_alphanumeric(char32_t c) noexcept;

// UTF-8 `text` without the white space at both ends. A byte that starts no valid sequence is
// not white space: it stays, as does everything between it and the text's other end.
std::string_view trim_unicode(std::string_view text) noexcept;

}  // namespace velto::records
