#pragma once
// Text from the operating system (file names, arguments, pipe output) is bytes on Linux; every
// such text passes through here before it joins a record, so records only ever hold UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::records {

// Length of the valid UTF-8 sequence starting at `text[at]`, or 0 when the bytes there do not
// start one. Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with each maximal invalid byte sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends `text` to `out` with the same replacement.
void append_utf8_lossy(std::string& out, std::string_view text);

// For text that arrives in chunks (pipes, response bodies): the length of `chunk` without a
// trailing, still incomplete but so far valid multi-byte sequence. Keep those bytes for the next
// chunk so that a character split between two chunks comes out whole.
std::size_t utf8_complete_length(std::string_view chunk) noexcept;

// The code point at `text[at]` and its length in bytes; nothing (length 1) for a byte that
// starts no valid sequence, so that a walk over any bytes steps past it.
struct CodePoint {
    std::optional<char32_t> value;
    std::size_t length = 1;
};
CodePoint code_point_at(std::string_view text, std::size_t at) noexcept;

// The code points of valid UTF-8 text; nothing when it is not valid.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code);

// The character boundary at or before `at` (at most the text's size), and the one at or after
// it: a cut there splits no multi-byte character.
std::size_t utf8_boundary_before(std::string_view text, std::size_t at) noexcept;
std::size_t utf8_boundary_after(std::string_view text, std::size_t at) noexcept;
// The characters of `text` as these boundaries count them: every byte but a continuation byte
// starts one.
std::size_t utf8_character_count(std::string_view text) noexcept;

// At most `limit` bytes of `text`, cut back to a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) noexcept;

// An input as an error text quotes it: whole up to `quoted_input_limit` bytes, else that many
// bytes cut back to a whole character and marked with "…", so that an error about a huge input
// stays small.
inline constexpr std::size_t quoted_input_limit = 1024;
std::string quoted_input(std::string_view text);

}  // namespace velto::records
