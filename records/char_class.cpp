/*
 * Classifies code points and applies the classes to UTF-8 text. The two text functions step
 * through it with code_point_at, moving on by the length it gives even where no valid character
 * starts, so one bad byte does not end the scan.
 */
#include "records/char_class.hpp"

#include <unicode/uchar.h>

#include "records/utf8.hpp"

namespace velto::records {

bool is_unicode_alphanumeric(char32_t c) noexcept {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code = static_cast<UChar32>(c);
    if (u_isUAlphabetic(code))
        return true;
    // Numbers need not be Alphabetic: U+00B2, superscript two, is accepted only through its
    // category.
    const auto type = u_charType(code);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool has_unicode_control(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = code_point_at(text, at);
        if (point.value && is_unicode_control(*point.value))
            return true;
        at += point.length;
    }
    return false;
}

std::string_view trim_unicode(std::string_view text) noexcept {
    const auto is_space_at = [&](std::size_t at, std::size_t& length) {
        const CodePoint point = code_point_at(text, at);
        length = point.length;
        return point.value && is_unicode_space(*point.value);
    };
    std::size_t start = 0, length = 0;
    while (start < text.size() && is_space_at(start, length))
        start += length;
    // The end: just after the last character that is not white space.
    std::size_t end = start;
    // Scans forward, since UTF-8 is decoded from a character's first byte. If all is white space,
    // end stays at start and the view is empty.
    for (std::size_t at = start; at < text.size(); at += length)
        if (!is_space_at(at, length))
            end = at + length;
    return text.substr(start, end - start);
}

}  // namespace velto::records
