/*
 * Reads JSON text by moving one position forward over a borrowed view and throws ReadFailure, with
 * line and column, at the first byte that does not fit. One loop, walk, serves both parse_value,
 * which builds a tree, and skip_value, which only checks form. The whole-text functions count
 * values first if the text is long enough to exceed the bound, then build the tree, then require
 * the end of the text, and turn a thrown failure into a Result. Position, scratch buffer, nesting
 * budget and value bound live in the reader, so one reader serves one text, front to back.
 */
#include "records/reader.hpp"

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::records {
namespace {

// Bytes that end the fast scan of a string: quotation mark, reverse solidus, control
// characters, and non-ASCII bytes (checked as UTF-8).
struct StringTable {
    // One flag per byte value. The index has to be an unsigned char, since a plain char may be
    // signed and would go negative for non-ASCII bytes.
    bool stop[256] = {};
    constexpr StringTable() {
        for (int c = 0; c < 0x20; ++c)
            stop[c] = true;
        for (int c = 0x80; c < 0x100; ++c)
            stop[c] = true;
        stop[static_cast<int>('"')] = true;
        stop[static_cast<int>('\\')] = true;
    }
};
constexpr StringTable string_table;

// Takes an int so that the -1 which peek_after_ws answers at the end of the text can be passed in
// and counts as no digit.
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// For a number text that from_chars finds out of range: true when it is too large (rather
// than too small, which reads as zero).
bool overflows(std::string_view number) {
    // The text has already passed scan_number, so it is not empty, and an exponent letter is
    // followed by at least one digit.
    std::size_t i = number[0] == '-' ? 1 : 0;
    const std::size_t int_start = i;
    while (i < number.size() && is_digit(number[i]))
        ++i;
    const std::size_t int_end = i;
    // The power of ten of the first nonzero digit: 2 for "123", 0 for "1", -3 for "0.001". Only
    // its sum with the exponent matters, because from_chars has already found the number to be far
    // from 1 in one direction or the other.
    long magnitude = 0;
    bool found = false;
    for (std::size_t j = int_start; j < int_end; ++j) {
        if (number[j] != '0') {
            magnitude = static_cast<long>(int_end - j) - 1;
            found = true;
            break;
        }
    }
    if (i < number.size() && number[i] == '.') {
        ++i;
        const std::size_t frac_start = i;
        while (i < number.size() && is_digit(number[i])) {
            if (!found && number[i] != '0') {
                magnitude = -static_cast<long>(i - frac_start) - 1;
                found = true;
            }
            ++i;
        }
    }
    // All digits are zero, so the value is zero whatever the exponent says.
    if (!found)
        return false;
    long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negative = false;
        if (number[i] == '+' || number[i] == '-')
            negative = number[i++] == '-';
        for (; i < number.size(); ++i) {
            // Digits stop being added once the exponent has reached 100000, so it stays below a
            // million and a very long exponent cannot overflow the long.
            if (exponent < 100000)
                exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    // "1e400" gives 0 + 400, which is too large; "0.001e-400" gives -3 - 400, which is too small
    // and will read as zero.
    return magnitude + exponent > 0;
}

}  // namespace

// Both overloads use the same wording, so a message reads alike whether the value came straight
// from the text or from a tree. A float keeps its fraction: 5 is "integer `5`", while 5.0 is
// "floating point `5.0`".
std::string found_text(const Number& number) {
    switch (number.kind) {
        case Number::Kind::u64:
            return "integer `" + std::to_string(number.u) + "`";
        case Number::Kind::i64:
            return "integer `" + std::to_string(number.i) + "`";
        case Number::Kind::f64:
            break;
    }
    return "floating point `" + plain_f64(number.f) + "`";
}

// Containers are named by kind only and their content is never shown. The return after the switch
// covers a type value outside the enumeration.
std::string found_text(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return "null";
        case json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + plain_f64(value.get<double>()) + "`";
        case json::value_t::string:
            return "string " + debug_quote(quoted_input(value.get_ref<const std::string&>()));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
    }
    return "null";
}

void JsonReader::fail_at(std::size_t index, std::string_view message) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(index - line_start);
    throw ReadFailure{std::move(text)};
}

void JsonReader::fail_here(std::string_view message) const {
    fail_at(m_pos, message);
}

// For a byte that has been looked at but not eaten: the column is the one it would have after
// being eaten. At the end of the text there is no such byte, so the position is capped at the
// size.
void JsonReader::fail_peek(std::string_view message) const {
    fail_at(m_pos + 1 < m_text.size() ? m_pos + 1 : m_text.size(), message);
}

void JsonReader::fail_values() {
    // Set before the throw, since fail_peek does not return. count_values reads this flag to tell
    // an exceeded bound from a syntax error.
    m_values_exceeded = true;
    fail_peek("more than " + std::to_string(m_max_values) + " values");
}

// Call it after the outermost value has been read; before that, the value itself would count as
// trailing.
void JsonReader::finish() {
    if (peek_after_ws() >= 0)
        fail_peek("trailing characters");
}

bool JsonReader::next_element(bool& first) {
    int c = peek_after_ws();
    if (c < 0)
        fail_peek("EOF while parsing a list");
    if (c == ']')
        return false;
    // A comma is accepted as a separator only after an element. In "[,1]" the flag is still set,
    // so the comma is left in place as if it began an element, and whoever reads the value fails
    // on it with "expected value".
    if (c == ',' && !first) {
        eat();
        c = peek_after_ws();
        if (c < 0)
            fail_peek("EOF while parsing a value");
        // Checked here because the closing bracket would otherwise reach the value reader and be
        // reported as "expected value".
        if (c == ']')
            fail_peek("trailing comma");
        return true;
    }
    if (!first)
        fail_peek("expected `,` or `]`");
    first = false;
    return true;
}

bool JsonReader::next_key(bool& first) {
    int c = peek_after_ws();
    if (c < 0)
        fail_peek("EOF while parsing an object");
    if (c == '}')
        return false;
    // With "{," the flag is still set, so neither branch applies and the comma fails below as a
    // key that is not a string.
    if (c == ',' && !first) {
        eat();
        c = peek_after_ws();
        if (c < 0)
            fail_peek("EOF while parsing a value");
        if (c == '}')
            fail_peek("trailing comma");
    } else if (!first) {
        fail_peek("expected `,` or `}`");
    }
    first = false;
    if (c != '"')
        fail_peek("key must be a string");
    // The quotation mark is eaten here because parse_string and skip_string both start at the
    // first byte of the content. The caller reads the key, then calls colon, then reads the value.
    eat();
    return true;
}

// The caller has read every field it knows, so one more element is an error too: after two fields,
// "[1,2,]" fails with "trailing comma" and "[1,2,3]" with "trailing characters".
void JsonReader::end_record_array() {
    const int c = peek_after_ws();
    if (c < 0)
        fail_peek("EOF while parsing a list");
    if (c == ']') {
        eat();
        return;
    }
    if (c == ',') {
        eat();
        if (peek_after_ws() == ']')
            fail_peek("trailing comma");
    }
    fail_peek("trailing characters");
}

void JsonReader::colon() {
    const int c = peek_after_ws();
    if (c == ':') {
        eat();
        return;
    }
    if (c < 0)
        fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

std::uint16_t JsonReader::hex4() {
    if (m_pos + 4 > m_text.size()) {
        // With fewer than four bytes left the position moves to the end, so the failure points at
        // the end of the text, whatever the remaining bytes are.
        m_pos = m_text.size();
        fail_here("EOF while parsing a string");
    }
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
        const int v = hex_digit_value(m_text[m_pos]);
        // Advances before the check, so the reported column includes the byte that is no hex
        // digit.
        ++m_pos;
        if (v < 0)
            fail_here("invalid escape");
        n = (n << 4) | static_cast<unsigned>(v);
    }
    return static_cast<std::uint16_t>(n);
}

// Without an escape the result is a view into the text itself and nothing is copied; with one it
// is a view of the scratch buffer. walk compares the view's address with the text to tell the two
// apart, so the first form has to stay a direct view.
std::string_view JsonReader::parse_string() {
    const std::size_t start = m_pos;
    const std::size_t size = m_text.size();
    const char* data = m_text.data();
    // Start of the bytes not yet copied to the scratch buffer. For the content a\nb, the escape
    // copies "a" and adds a line feed, run then moves to "b", and the closing quotation mark
    // copies that.
    std::size_t run = start;
    bool escaped = false, bad_utf8 = false;
    for (;;) {
        while (m_pos < size && !string_table.stop[static_cast<unsigned char>(data[m_pos])])
            ++m_pos;
        if (m_pos >= size)
            fail_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(data[m_pos]);
        if (c == '"') {
            std::string_view result;
            if (!escaped) {
                result = m_text.substr(start, m_pos - start);
            } else {
                m_scratch.append(data + run, m_pos - run);
                result = m_scratch;
            }
            ++m_pos;
            // Reported only once the string has ended, so a control character, a broken escape or
            // a missing quotation mark later in the same string is reported in its place.
            if (bad_utf8)
                fail_here("invalid unicode code point");
            return result;
        }
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(m_text, m_pos);
            if (n == 0) {
                bad_utf8 = true;
                ++m_pos;
            } else {
                m_pos += n;
            }
            continue;
        }
        if (c < 0x20) {
            ++m_pos;
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        }
        // A reverse solidus: the text goes through the scratch buffer from here on.
        if (!escaped) {
            // Cleared at the first escape rather than on entry, so strings without escapes leave
            // the buffer alone.
            m_scratch.clear();
            escaped = true;
        }
        m_scratch.append(data + run, m_pos - run);
        ++m_pos;
        if (m_pos >= size)
            fail_here("EOF while parsing a string");
        const char e = data[m_pos++];
        switch (e) {
            case '"':
                m_scratch.push_back('"');
                break;
            case '\\':
                m_scratch.push_back('\\');
                break;
            case '/':
                m_scratch.push_back('/');
                break;
            case 'b':
                m_scratch.push_back('\b');
                break;
            case 'f':
                m_scratch.push_back('\f');
                break;
            case 'n':
                m_scratch.push_back('\n');
                break;
            case 'r':
                m_scratch.push_back('\r');
                break;
            case 't':
                m_scratch.push_back('\t');
                break;
            case 'u': {
                std::uint32_t n = hex4();
                // A second half of a surrogate pair cannot come first.
                if (n >= 0xDC00 && n <= 0xDFFF)
                    fail_here("lone leading surrogate in hex escape");
                if (n >= 0xD800 && n <= 0xDBFF) {
                    for (char expected : {'\\', 'u'}) {
                        if (m_pos >= size)
                            fail_here("EOF while parsing a string");
                        if (data[m_pos++] != expected)
                            fail_here("unexpected end of hex escape");
                    }
                    const std::uint32_t n2 = hex4();
                    if (n2 < 0xDC00 || n2 > 0xDFFF)
                        fail_here("lone leading surrogate in hex escape");
                    // Each half carries ten bits. For D83D and DE00 these are 0x3D and 0x200: 0x3D
                    // shifted by ten is 0xF400, joined with 0x200 it is 0xF600, and adding 0x10000
                    // gives U+1F600.
                    n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
                }
                append_utf8(m_scratch, static_cast<char32_t>(n));
                break;
            }
            default:
                fail_here("invalid escape");
        }
        run = m_pos;
    }
}

void JsonReader::skip_string() {
    // Skipped text is not kept, so its escapes are only checked for form, like the rest of it.
    const std::size_t size = m_text.size();
    const char* data = m_text.data();
    for (;;) {
        while (m_pos < size) {
            const auto c = static_cast<unsigned char>(data[m_pos]);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++m_pos;
        }
        if (m_pos >= size)
            fail_here("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(data[m_pos++]);
        if (c == '"')
            return;
        if (c < 0x20)
            fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        if (m_pos >= size)
            fail_here("EOF while parsing a string");
        switch (data[m_pos++]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                hex4();
                break;
            default:
                fail_here("invalid escape");
        }
    }
}

// A text that ends inside the literal fails differently from a wrong letter: "nul" is an EOF,
// "nulx" is "expected ident". What follows a complete literal is left to the next step.
void JsonReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (m_pos >= m_text.size())
            fail_here("EOF while parsing a value");
        if (m_text[m_pos++] != expected)
            fail_here("expected ident");
    }
}

// Returns the start of the number and leaves the position just after it. It stops at the first
// byte that cannot continue the number, so "12x" is read as 12 and the x is left for the caller to
// reject.
std::size_t JsonReader::scan_number(bool strict, bool& is_integer) {
    // strict: a value being read (EOF inside a number is "EOF while parsing a value");
    // otherwise a skipped one, where every malformed number is "invalid number".
    const std::size_t size = m_text.size();
    const std::size_t start = m_pos;
    is_integer = true;
    if (m_text[m_pos] == '-')
        ++m_pos;
    if (m_pos >= size) {
        if (strict)
            fail_here("EOF while parsing a value");
        fail_here("invalid number");
    }
    const char first = m_text[m_pos++];
    if (first == '0') {
        // A zero may not be followed by another digit, so "01" fails here instead of being read as
        // 0 with a 1 left over.
        if (m_pos < size && is_digit(m_text[m_pos]))
            fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (m_pos < size && is_digit(m_text[m_pos]))
            ++m_pos;
    } else {
        fail_here("invalid number");
    }
    if (m_pos < size && m_text[m_pos] == '.') {
        is_integer = false;
        ++m_pos;
        if (m_pos >= size || !is_digit(m_text[m_pos])) {
            if (strict && m_pos >= size)
                fail_peek("EOF while parsing a value");
            fail_peek("invalid number");
        }
        while (m_pos < size && is_digit(m_text[m_pos]))
            ++m_pos;
    }
    if (m_pos < size && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        is_integer = false;
        ++m_pos;
        if (m_pos < size && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (m_pos >= size) {
            if (strict)
                fail_here("EOF while parsing a value");
            fail_here("invalid number");
        }
        // This byte is consumed before the check, hence fail_here; after the decimal point it is
        // only looked at, hence fail_peek. Both give the column of the offending byte.
        if (!is_digit(m_text[m_pos++]))
            fail_here("invalid number");
        while (m_pos < size && is_digit(m_text[m_pos]))
            ++m_pos;
    }
    return start;
}

Number JsonReader::parse_number() {
    bool is_integer = true;
    const std::size_t start = scan_number(true, is_integer);
    const std::string_view text = m_text.substr(start, m_pos - start);
    Number number;
    // A fraction or exponent makes a float even when the value is whole: "1e2" is the float 100.
    if (is_integer) {
        const bool negative = text[0] == '-';
        std::uint64_t value = 0;
        bool overflow = false;
        for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
            const auto digit = static_cast<std::uint64_t>(text[i] - '0');
            // Tests before multiplying, so the product never wraps. At 1844674407370955161 a next
            // digit 5 still fits and gives the largest u64, while for 6 the limit drops to
            // 1844674407370955160 and the number becomes a float.
            if (value > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        if (!overflow) {
            if (!negative) {
                number.kind = Number::Kind::u64;
                number.u = value;
                return number;
            }
            if (value != 0 && value <= (std::uint64_t{1} << 63)) {
                number.kind = Number::Kind::i64;
                // The magnitude 2^63 has no positive int64_t, so it is mapped directly to the
                // minimum; negating it after the cast would overflow.
                number.i = value == (std::uint64_t{1} << 63) ? INT64_MIN
                                                             : -static_cast<std::int64_t>(value);
                return number;
            }
        }
        // "-0", and integers beyond 64 bits, are floats.
    }
    number.kind = Number::Kind::f64;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number.f);
    // from_chars leaves number.f unchanged when the value is out of range, so the result is set
    // here: too large is a failure, too small becomes a zero that keeps its sign.
    if (result.ec == std::errc::result_out_of_range) {
        if (overflows(text))
            fail_here("number out of range");
        number.f = text[0] == '-' ? -0.0 : 0.0;
    }
    return number;
}

// The position must already be on the value's first byte, as no whitespace is skipped here.
// Scalars are read in full, so a malformed one fails with its own syntax error and the column
// otherwise stands after the value. Containers are named from their bracket alone and not entered.
void JsonReader::invalid_type(std::string_view expected) {
    const int c = m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1;
    std::string found;
    switch (c) {
        case 'n':
            eat();
            parse_ident("ull");
            found = "null";
            break;
        case 't':
            eat();
            parse_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            parse_ident("alse");
            found = "boolean `false`";
            break;
        case '"':
            eat();
            found = "string " + debug_quote(quoted_input(parse_string()));
            break;
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (c == '-' || is_digit(c)) {
                found = found_text(parse_number());
                break;
            }
            fail_peek("expected value");
    }
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    fail_here(message);
}

template <bool Build>
void JsonReader::walk(json* out) {
    // Open containers, innermost last: whether each is an object and, when building, its node.
    // Only the innermost one can still be before its first element, so one flag serves.
    std::vector<bool> objects;
    std::vector<json*> nodes;
    // The first loop below reads one value; the second finds where the next one starts. `first` is
    // set when a container opens and is cleared once something inside it has been read or a
    // container has closed.
    bool first = false;
    json* target = out;
    for (;;) {
        const int c = peek_after_ws();
        if (c < 0)
            fail_peek("EOF while parsing a value");
        // Checked before the byte is judged, so the first value past the bound fails on the bound
        // even if it is also malformed. A container draws one when it opens, and its elements draw
        // their own.
        if (m_values_left == 0)
            fail_values();
        --m_values_left;
        switch (c) {
            case '[':
            case '{':
                if constexpr (Build) {
                    // Before eat, so that a failure points at the bracket. The budget starts at
                    // 128 and fails on reaching 0, so 127 containers can be open and the 128th is
                    // refused.
                    enter();
                    *target = c == '[' ? json::array() : json::object();
                    // The pointer holds while the container is open: only the innermost container
                    // gets new elements, so the one that contains this node does not grow until
                    // this node is closed.
                    nodes.push_back(target);
                }
                eat();
                objects.push_back(c == '{');
                first = true;
                break;
            case 'n':
                eat();
                parse_ident("ull");
                if constexpr (Build)
                    *target = nullptr;
                break;
            case 't':
                eat();
                parse_ident("rue");
                if constexpr (Build)
                    *target = true;
                break;
            case 'f':
                eat();
                parse_ident("alse");
                if constexpr (Build)
                    *target = false;
                break;
            case '"':
                eat();
                if constexpr (Build) {
                    const std::size_t begin = m_pos;
                    const std::string_view text = parse_string();
                    // Objects keep their members in place; an array's elements move as it grows.
                    const bool stays = objects.empty() || objects.back();
                    // The view starting at `begin` in the text shows that the string had no
                    // escapes. Only one string can fill more than half of a text, so a single
                    // record of it is enough: in a 17-byte {"a":"xxxxxxxxx"} the nine bytes exceed
                    // 17 / 2 = 8, and offset 6 is noted.
                    if (m_leave_dominant && stays && text.data() == m_text.data() + begin &&
                        text.size() > m_text.size() / 2) {
                        m_left = {.slot = target, .offset = begin, .size = text.size()};
                        *target = std::string();
                    } else {
                        *target = std::string(text);
                    }
                } else {
                    skip_string();
                }
                break;
            default:
                if (c != '-' && !is_digit(c))
                    fail_peek("expected value");
                if constexpr (Build) {
                    const Number n = parse_number();
                    switch (n.kind) {
                        case Number::Kind::u64:
                            *target = n.u;
                            break;
                        case Number::Kind::i64:
                            *target = n.i;
                            break;
                        case Number::Kind::f64:
                            *target = n.f;
                            break;
                    }
                } else {
                    bool is_integer = true;
                    scan_number(false, is_integer);
                }
        }
        if (c != '[' && c != '{')
            first = false;
        // Move on to where the next value starts, closing the containers that end here.
        for (;;) {
            // The outermost value is complete. Whatever follows it is not looked at here, which
            // lets a caller read a value that stands inside a larger text.
            if (objects.empty())
                return;
            const bool object = objects.back();
            if (object ? next_key(first) : next_element(first)) {
                if (object) {
                    if constexpr (Build) {
                        // Copied at once, because the view may point into the scratch buffer,
                        // which the next string can overwrite.
                        std::string key(parse_string());
                        colon();
                        json& slot = (*nodes.back())[std::move(key)];
                        slot = nullptr;  // a repeated key: the later member wins
                        if (&slot == m_left.slot)
                            m_left = {};
                        target = &slot;
                    } else {
                        skip_string();
                        colon();
                    }
                } else if constexpr (Build) {
                    target = &nodes.back()->emplace_back();
                }
                break;
            }
            // next_key and next_element leave the closing bracket in place, so it is eaten here.
            // The loop then goes round again, since the enclosing container may end at the next
            // byte too, as in "[[1]]".
            eat();
            objects.pop_back();
            if constexpr (Build) {
                nodes.pop_back();
                leave();
            }
            first = false;
        }
    }
}

// When this throws, out may hold a partly built tree, which the callers here discard.
void JsonReader::parse_value(json& out) {
    walk<true>(&out);
}
void JsonReader::skip_value() {
    walk<false>(nullptr);
}

// Whole texts, read by the pull reader.

namespace {

// Counts the values of a text that might hold more than `max_values`, building nothing, so that
// such a text is refused before its tree takes any memory: a value takes a byte at least and
// every one but the first a separator too, so a text of at most 2 * max_values bytes cannot.
// A text that is no JSON value is left to the reading that follows, which fails where this
// count stopped or before.
void count_values(std::string_view text, std::size_t max_values) {
    // "[1,2]" holds three values in five bytes, and (5 + 1) / 2 = 3, so with a bound of 3 it needs
    // no count. With any_number_of_values this returns for every text, so the unbounded functions
    // make a single pass.
    if ((text.size() + 1) / 2 <= max_values)
        return;
    JsonReader counter(text);
    counter.limit_values(max_values);
    try {
        counter.skip_value();
    } catch (ReadFailure&) {
        // The bound's own failure goes on to the caller's handler with its message. Other failures
        // are dropped, because the real reading reports them in its own words, which can differ: a
        // skipped number is never an EOF.
        if (counter.values_exceeded())
            throw;
    }
}

}  // namespace

Result<json> parse_json(std::string_view text) {
    return parse_json_bounded(text, any_number_of_values);
}

Result<json> parse_json_owned(std::string text) {
    return parse_json_owned_bounded(std::move(text), any_number_of_values);
}

Result<json> parse_json_bounded(std::string_view text, std::size_t max_values) {
    JsonReader reader(text);
    // The reading has the bound as well, for texts the count passed over as too short or gave up
    // on as malformed.
    reader.limit_values(max_values);
    json value;
    try {
        count_values(text, max_values);
        reader.parse_value(value);
        reader.finish();
    } catch (ReadFailure& failure) {
        return fail(std::move(failure.message));
    }
    return value;
}

Result<json> parse_json_owned_bounded(std::string text, std::size_t max_values) {
    json value;
    JsonReader::LeftString left;
    {
        // The reader only borrows the text, so it lives in its own block and is gone before the
        // buffer is changed below.
        JsonReader reader(text);
        reader.leave_dominant_string();
        reader.limit_values(max_values);
        try {
            count_values(text, max_values);
            reader.parse_value(value);
            reader.finish();
        } catch (ReadFailure& failure) {
            return fail(std::move(failure.message));
        }
        left = reader.left_string();
    }
    if (left.slot) {
        // Cuts the text down to the string inside its own buffer: the bytes before it go first,
        // which brings the string to the front, and then the length is reduced. The buffer is then
        // moved into the tree.
        text.erase(0, left.offset);
        text.resize(left.size);
        *left.slot = std::move(text);
    }
    return value;
}

std::optional<json> readable_member(std::string_view text, std::string_view key,
                                    std::size_t max_values) {
    // This reader has no value bound, since skipping builds nothing; max_values applies to the
    // wanted member alone, when it is read below.
    JsonReader reader(text);
    std::optional<std::string_view> found;
    try {
        if (reader.peek_after_ws() != '{')
            return std::nullopt;
        reader.eat();
        bool first = true;
        while (reader.next_key(first)) {
            const bool wanted = reader.parse_string() == key;
            reader.colon();
            // Moves to the first byte of the value, so the slice starts without whitespace. The
            // answer is not needed, because skip_value reports an end of text itself.
            reader.peek_after_ws();
            const std::size_t start = reader.offset();
            reader.skip_value();
            // Set only after the value was skipped whole, so a later member of the same name that
            // breaks off leaves the earlier one in place.
            if (wanted)
                found = text.substr(start, reader.offset() - start);
        }
    } catch (ReadFailure&) {
        // The text breaks here; a member before this point still counts.
    }
    if (!found)
        return std::nullopt;
    // Skipping checks less than reading, so the slice can still fail here, for example on a lone
    // surrogate or on nesting beyond the budget; the answer is then nothing.
    auto value = parse_json_bounded(*found, max_values);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

}  // namespace velto::records
