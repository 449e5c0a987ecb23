/*
 * Turns numbers, strings and whole JSON trees into compact text with no whitespace between tokens.
 * Floating-point values go through one digit extractor, whose result is laid out either in a form
 * that may switch to exponents or in one that does not. The JSON writers append to a string the
 * caller passes in, so the tree writer hands the same buffer to the string and number writers and
 * builds one result. Non-finite numbers become null in JSON output but keep a readable name in the
 * plain text formatters.
 */
#include "records/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "records/utf8.hpp"

namespace velto::records {
namespace {

// Shortest round-trip decimal digits of a finite, non-zero magnitude: value = digits * 10^k.
struct Decimal {
    // A double needs at most 17 significant digits to round-trip, so 24 is enough. There is no
    // terminator; length marks the end.
    char digits[24];
    int length = 0;
    int k = 0;
};

// Splits the scientific form at 'e': 1500 prints as 1.5e+03, giving digits 15 and e = 3, so k = 3
// - 1 = 2 and 15 * 10^2 is the value again. The argument must be finite and above zero, because a
// sign or "inf" would end up among the digits.
template <class F>
Decimal shortest(F magnitude) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    Decimal d;
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p) {
        if (*p != '.')
            d.digits[d.length++] = *p;
    }
    int e = 0;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over first.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
    // Drop trailing zeros so that the digit count is the shortest one.
    while (d.length > 1 && d.digits[d.length - 1] == '0')
        --d.length;
    d.k = e - (d.length - 1);
    return d;
}

// The compact form: plain notation while the integer part has at most `max_int` digits and a
// fraction below 1 has fewer than `max_zeros` + 1 zeros after the point, exponent otherwise.
template <class F>
void format_finite(std::string& out, F value, int max_int, int min_kk) {
    // signbit rather than a comparison with zero, so that negative zero keeps its sign and prints
    // as -0.0.
    if (std::signbit(value))
        out.push_back('-');
    const F magnitude = std::fabs(value);
    if (magnitude == 0) {
        out.append("0.0");
        return;
    }
    const Decimal d = shortest(magnitude);
    // kk is where the decimal point falls, counted from the first digit: 12.5 has digits 125 and k
    // = -1, so kk = 2 and the point follows "12". Zero or less means -kk zeros between the point
    // and the digits.
    const int kk = d.length + d.k;
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
    // An integer: the missing places are filled with k zeros, and ".0" keeps the text recognisable
    // as floating point. 1500 has digits 15 and k = 2, which gives 1500.0.
    if (d.k >= 0 && kk <= max_int) {
        out.append(digits);
        out.append(static_cast<std::size_t>(d.k), '0');
        out.append(".0");
    } else if (kk > 0 && kk <= max_int) {
        out.append(digits.substr(0, static_cast<std::size_t>(kk)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(kk)));
    } else if (kk > min_kk && kk <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else {
        // The point now follows the first digit, so the exponent is kk - 1. With the double
        // limits, 1e16 has kk = 17 and prints as 1e16, while 1e-6 has kk = -5 and prints as 1e-6;
        // 1e-5 still prints as 0.00001.
        out.push_back(digits[0]);
        if (d.length > 1) {
            out.push_back('.');
            out.append(digits.substr(1));
        }
        out.push_back('e');
        out.append(std::to_string(kk - 1));
    }
}

template <class F>
std::string format_any(F value, int max_int, int min_kk) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    std::string out;
    format_finite(out, value, max_int, min_kk);
    return out;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Bytes that the string writer must look at: quotation mark, reverse solidus, control
// characters and every non-ASCII byte (checked for valid UTF-8).
struct EscapeTable {
    // Indexed by byte value, so a char must be converted to unsigned char first; a negative index
    // would fall outside the array.
    bool special[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c)
            special[c] = true;
        for (int c = 0x80; c < 0x100; ++c)
            special[c] = true;
        special[static_cast<int>('"')] = true;
        special[static_cast<int>('\\')] = true;
    }
};
constexpr EscapeTable escape_table;

}  // namespace

// The range checks come before the cast because converting a double beyond the range of float is
// undefined in C++. The bound itself is included since a tie rounds to even, which here is
// infinity.
float narrow_to_f32(double value) noexcept {
    // Half an ulp above the largest float: from there on, rounding gives an infinity.
    constexpr double limit = 0x1.ffffffp127;
    if (std::isnan(value))
        return std::numeric_limits<float>::quiet_NaN();
    if (value >= limit)
        return std::numeric_limits<float>::infinity();
    if (value <= -limit)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// JSON has no literal for NaN or infinity, so both are written as null and cannot be told apart
// when read back.
void write_f64(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    format_finite(out, value, 16, -5);
}

// The limits differ from those for double: 1e13 already takes an exponent here, while 1e-6 is
// still written as 0.000001.
void write_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    format_finite(out, value, 13, -6);
}

std::string format_f64(double value) {
    return format_any(value, 16, -5);
}
std::string format_f32(float value) {
    return format_any(value, 13, -6);
}

// Same layout as the compact form but without its limits, so an exponent is never used for a
// finite value: 1e21 becomes a 1, 21 zeros and ".0". The text can therefore run to hundreds of
// characters for extreme magnitudes.
std::string plain_f64(double value) {
    if (!std::isfinite(value))
        return format_f64(value);
    std::string out;
    if (std::signbit(value))
        out.push_back('-');
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        out.append("0.0");
        return out;
    }
    const Decimal d = shortest(magnitude);
    const int kk = d.length + d.k;
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
    if (d.k >= 0) {
        out.append(digits);
        out.append(static_cast<std::size_t>(d.k), '0');
        out.append(".0");
    } else if (kk > 0) {
        out.append(digits.substr(0, static_cast<std::size_t>(kk)));
        out.push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(kk)));
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    }
    return out;
}

// Goes through the float's shortest text instead of widening it directly. 0.1f becomes the double
// 0.1, whereas a plain conversion would give 0.10000000149011612 and print all those digits.
json f32_to_json(float value) {
    if (!std::isfinite(value))
        return nullptr;
    std::string text;
    write_f32(text, value);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case 0:
                out.append("\\0");
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out.append("\\u{");
                    if (c >= 0x10)
                        out.push_back(hex_digits[c >> 4]);
                    out.push_back(hex_digits[c & 0xf]);
                    out.push_back('}');
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// Appends a quoted JSON string. The text must not point into out, since the reserve may move that
// buffer.
void write_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    // Room for the quotes too: a large text is copied once, not again for its closing quote.
    out.reserve(start + text.size() + 2);
    out.push_back('"');
    // Bytes from clean up to i need no escape and are still to be copied. They are appended in one
    // piece when an escape or the end is reached, and valid multi-byte sequences simply stay in
    // the run.
    std::size_t clean = 0, i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!escape_table.special[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t len = utf8_sequence_length(text, i);
            if (len != 0) {
                i += len;
                continue;
            }
            // Invalid UTF-8 (a file name, a pipe's bytes): start over on the repaired text, which
            // is valid, so this happens at most once per string.
            out.resize(start);
            // The resize has removed everything written for this string, opening quote included,
            // so the nested call writes it whole.
            write_string(out, utf8_lossy(text));
            return;
        }
        out.append(text.substr(clean, i - clean));
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\r':
                out.append("\\r");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex_digits[c >> 4]);
                out.push_back(hex_digits[c & 0xf]);
        }
        ++i;
        clean = i;
    }
    out.append(text.substr(clean));
    out.push_back('"');
}

void write_json(std::string& out, const json& value) {
    // Explicit stack of open containers: the tree's depth is not bounded by the call stack.
    struct Frame {
        // Both members refer into the caller's tree, which must stay unchanged until writing ends.
        const json* node;
        json::const_iterator next;
    };
    std::vector<Frame> stack;
    const json* current = &value;
    for (;;) {
        // Write `current`; containers push a frame and continue with their first child.
        bool opened = false;
        switch (current->type()) {
            case json::value_t::null:
            case json::value_t::discarded:
                out.append("null");
                break;
            case json::value_t::boolean:
                out.append(current->get<bool>() ? "true" : "false");
                break;
            // Unsigned values have their own case because those above the signed 64-bit maximum
            // would not survive a signed read. The buffer holds the longest result, 20 characters,
            // and to_chars adds no terminator, so r.ptr gives the end.
            case json::value_t::number_unsigned: {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, current->get<std::uint64_t>());
                out.append(buf, r.ptr);
                break;
            }
            case json::value_t::number_integer: {
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, current->get<std::int64_t>());
                out.append(buf, r.ptr);
                break;
            }
            case json::value_t::number_float:
                write_f64(out, current->get<double>());
                break;
            case json::value_t::string:
                write_string(out, current->get_ref<const std::string&>());
                break;
            // Binary data has no JSON form and is written as an array of byte values: the bytes 1
            // and 255 give [1,255].
            case json::value_t::binary: {
                out.push_back('[');
                bool first = true;
                for (std::uint8_t b : current->get_binary()) {
                    if (!first)
                        out.push_back(',');
                    first = false;
                    out.append(std::to_string(b));
                }
                out.push_back(']');
                break;
            }
            case json::value_t::array:
            case json::value_t::object:
                out.push_back(current->is_array() ? '[' : '{');
                stack.push_back({current, current->cbegin()});
                opened = true;
                break;
        }
        (void)opened;
        // Find the next value to write, closing finished containers.
        for (;;) {
            // An empty stack means the root was a scalar or its container has just been closed.
            if (stack.empty())
                return;
            Frame& top = stack.back();
            if (top.next == top.node->cend()) {
                out.push_back(top.node->is_array() ? ']' : '}');
                stack.pop_back();
                continue;
            }
            // The iterator still points at the child about to be written, so every child but the
            // first gets a comma before it.
            if (top.next != top.node->cbegin())
                out.push_back(',');
            if (top.node->is_object()) {
                write_string(out, top.next.key());
                out.push_back(':');
            }
            current = &*top.next;
            // Advance before leaving the loop: when the child is finished, perhaps after many
            // nested frames, this frame resumes at the next sibling. For [1,[2],3] the outer frame
            // already points at 3 while [2] is written.
            ++top.next;
            break;
        }
    }
}

std::string dump_json(const json& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace velto::records
