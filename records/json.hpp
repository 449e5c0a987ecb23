#pragma once
// The JSON value tree and the one reader and writer of JSON text in the program.
//
// Text is always read by our own pull reader (records/reader.hpp): its messages are the ones the
// page, the logs and the tests see, and it never recurses on the depth of the input. The tree
// type is nlohmann::json: objects hold one member per key in ascending byte order, numbers keep
// unsigned, signed and float apart. Its own parser and dump() are never used: dump() throws on
// invalid UTF-8, our writer replaces it.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::records {

using json = nlohmann::json;

// Nesting budget of one text: at most this many arrays and objects minus one can be open at once.
inline constexpr int nesting_budget = 128;

// No bound on the number of values a text may hold.
inline constexpr std::size_t any_number_of_values = static_cast<std::size_t>(-1);

// Reads a whole text as one JSON value: whitespace may surround it, anything else after it fails
// with "trailing characters". Failures carry " at line {} column {}".
Result<json> parse_json(std::string_view text);
// The same, consuming the text: a string value that makes up most of it takes over the text's
// own buffer instead of being copied, so a large argument is never held twice.
Result<json> parse_json_owned(std::string text);
// The two with a bound: a text holding more than `max_values` values (every null, boolean,
// number, string, array and object once; a member's name is part of its member) fails with
// "more than {max_values} values" at the first value past it, found before any of the tree is
// built.
Result<json> parse_json_bounded(std::string_view text, std::size_t max_values);
Result<json> parse_json_owned_bounded(std::string text, std::size_t max_values);

// The value of the top-level member `key` of an object text that may be broken further on (the
// last such member when there are several, as the tree keeps it), read as far as the text is
// well-formed up to and through that member: what a text that cannot be read whole was about.
// Nothing when the text is no object, the member cannot be reached, or it holds more than
// `max_values` values.
std::optional<json> readable_member(std::string_view text, std::string_view key,
                                    std::size_t max_values);

// Compact JSON (no whitespace), members in the tree's key order, floats in shortest form with a
// fraction or exponent, non-finite floats as null, invalid UTF-8 replaced by U+FFFD. Never throws
// on content and never recurses on the tree's depth.
void write_json(std::string& out, const json& value);
std::string dump_json(const json& value);

// Building blocks shared with the record writers.
void write_string(std::string& out, std::string_view text);  // quoted and escaped
void write_f64(std::string& out, double value);              // null when not finite
void write_f32(std::string& out, float value);               // shortest text that reads back as f32

// Number texts for messages and debug output.
std::string format_f64(double value);  // as write_f64, but "inf", "-inf", "NaN"
std::string format_f32(float value);   // as write_f32, but "inf", "-inf", "NaN"
std::string plain_f64(
    double value);  // never an exponent, always a fraction: 1e20 -> "100000000000000000000.0"
// The text in double quotes with quotation marks, reverse solidi and control characters escaped
// (\n, \t, \r, \0, otherwise \u{..}), as debug output and messages show texts.
std::string debug_quote(std::string_view text);

// Nearest f32 of a double, overflowing to an infinity (never undefined).
float narrow_to_f32(double value) noexcept;

// The tree value of an f32: the double that its shortest text denotes, so that writing the tree
// gives the same text as writing the f32 (null for non-finite values).
json f32_to_json(float value);

}  // namespace velto::records

namespace velto {
using records::json;
}
