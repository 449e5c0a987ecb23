#pragma once
// The pull reader over JSON text. Record readers (records/records.hpp) and parse_json drive it;
// other code holds one only to read a record that stands inside a larger text:
//
//     records::JsonReader reader(line);
//     auto error = records::read<records::JsonRpcError>(reader);
//
// Its failures are the syntax and record messages with " at line {} column {}" appended. Inside
// this module a failure is thrown as ReadFailure and turned into a Result at the module's
// interface; it never leaves records/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json.hpp"

namespace velto::records {

struct ReadFailure {
    std::string message;
};

// A number as the text wrote it: non-negative integers as u64, negative ones as i64, anything
// with a fraction, an exponent, a "-0" or beyond 64 bits as f64.
struct Number {
    enum class Kind { u64, i64, f64 } kind = Kind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// "integer `5`", "floating point `2.5`": how a number is named in a message.
std::string found_text(const Number& number);
// How a tree value is named in a message: "null", "boolean `true`", "map", ...
std::string found_text(const json& value);

class JsonReader {
public:
    explicit JsonReader(std::string_view text) noexcept : m_text(text) {}

    std::size_t offset() const noexcept { return m_pos; }
    std::string_view text() const noexcept { return m_text; }

    // Whitespace, then the end of the text; otherwise fails with "trailing characters".
    void finish();

    // ---- the building blocks of the record readers (they throw ReadFailure) ----

    // Skips space, tab, line feed and carriage return; answers the next byte or -1 at the end.
    int peek_after_ws() noexcept {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                return static_cast<unsigned char>(c);
            ++m_pos;
        }
        return -1;
    }
    void eat() noexcept { ++m_pos; }

    // Failures: at the bytes consumed so far, or at the next byte.
    [[noreturn]] void fail_here(std::string_view message) const;
    [[noreturn]] void fail_peek(std::string_view message) const;
    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;

    // The nesting budget. enter() before the opening bracket is eaten.
    void enter() {
        if (--m_budget == 0)
            fail_peek("recursion limit exceeded");
    }
    void leave() noexcept { ++m_budget; }

    // The value bound (any_number_of_values unless set): each value read or skipped draws on
    // it, and the first one past it fails with "more than {max} values".
    void limit_values(std::size_t max) noexcept { m_max_values = m_values_left = max; }
    bool values_exceeded() const noexcept { return m_values_exceeded; }

    // After the opening bracket: true when an element follows (positioned on it), false at the
    // closing bracket (not consumed). `first` is the container's own flag.
    bool next_element(bool& first);
    // After the opening brace: true when a key follows (its quotation mark eaten).
    bool next_key(bool& first);
    // After an array record's last field: the closing bracket, or "trailing characters".
    void end_record_array();
    void colon();

    // After the opening quotation mark: the string's content, escapes resolved, checked UTF-8.
    // The view lives until the next string is read.
    std::string_view parse_string();
    // The literal's remaining letters after its first one was eaten.
    void parse_ident(std::string_view rest);
    // A number; the next byte is '-' or a digit.
    Number parse_number();

    // Fails with "invalid type: {found}, expected {expected}", reading the value found.
    [[noreturn]] void invalid_type(std::string_view expected);

    // Any JSON value into a tree (null, boolean, number, string, array, object), drawing on the
    // nesting budget, without recursion.
    void parse_value(json& out);

    // A string value without escapes that makes up most of the text, left where it stands: the
    // tree holds an empty string in its place until the caller fills it from the text. Only a
    // value whose slot stays put while the rest is read (the whole value or an object's member).
    struct LeftString {
        json* slot = nullptr;
        std::size_t offset = 0;
        std::size_t size = 0;
    };
    void leave_dominant_string() noexcept { m_leave_dominant = true; }
    const LeftString& left_string() const noexcept { return m_left; }
    // Any well-formed JSON value, skipped at any depth without drawing on the budget and
    // without recursion.
    void skip_value();

private:
    template <bool Build>
    void walk(json* out);
    void skip_string();
    std::size_t scan_number(bool strict, bool& is_integer);
    std::uint16_t hex4();
    [[noreturn]] void fail_values();

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_budget = nesting_budget;
    std::size_t m_max_values = any_number_of_values;
    std::size_t m_values_left = any_number_of_values;
    bool m_values_exceeded = false;
    std::string m_scratch;
    bool m_leave_dominant = false;
    LeftString m_left{};
};

}  // namespace velto::records
