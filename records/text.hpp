#pragma once
// Letter case. Protocol words (header names, schemes, option and key names) compare in ASCII
// case only; names a person typed are lower-cased by Unicode's rules.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::records {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
// Only A-Z and a-z change; every other byte, UTF-8 included, stays as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b) noexcept;
bool ascii_istarts_with(std::string_view text, std::string_view prefix) noexcept;
// Where `word` first occurs in `text` at or after `from`, ASCII case ignored, or npos.
std::size_t ascii_ifind(std::string_view text, std::string_view word,
                        std::size_t from = 0) noexcept;

// 0-15 for a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = ascii_lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// What percent_decode does with a "%" that starts no valid "%xx" sequence.
enum class PercentInvalid {
    keep_sign,  // that "%" stays as it is and the rest is decoded
    // the whole text stays as it is, undecoded, as it does when its decoding holds a NUL byte:
    // GLib's rule for a URI segment, which the web view's own addresses follow
    keep_text,
};

// "%xx" sequences (either case) become their byte; "+" stays "+".
std::string percent_decode(std::string_view text,
                           PercentInvalid invalid = PercentInvalid::keep_sign);

// `text` without the bytes of `blanks` (space and tab unless told) at both ends, or at its end.
constexpr std::string_view trim(std::string_view text, std::string_view blanks = " \t") noexcept {
    const std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return text.substr(text.size());
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}
constexpr std::string_view trim_end(std::string_view text,
                                    std::string_view blanks = " \t") noexcept {
    const std::size_t end = text.find_last_not_of(blanks);
    return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// The pieces of `text` between the separators, empty ones too: "a..b" gives "a", "", "b", and
// a text without a separator is its one piece ("" as well).
std::vector<std::string_view> split(std::string_view text, char separator);

// Full Unicode lower-casing in the root locale (so no Turkish dotless i), UTF-8 in and out.
std::string unicode_lower(std::string_view text);

}  // namespace velto::records
