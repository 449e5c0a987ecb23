/*
 * Maps C++ types to JSON and back at compile time. Io<T> holds the operations for one type: read
 * from text, read from a tree, write, debug and to_tree. The version for records walks
 * Table<R>::fields and hands each member to the Io of its own type, so nested records, lists and
 * optional values are handled by recursion. Tree failures leave as a ReadFailure exception, while
 * text failures go through the JsonReader. The readers fill the object they are given and leave
 * missing fields untouched, so it should be freshly made.
 */
#pragma once
// The record machinery: every record is a table of fields, and reading (text and tree),
// writing, the tree form and the debug text are derived from that table. No record has a
// reader or writer of its own.
//
// A record R declares `template <> struct Table<R>` with
//     static constexpr std::string_view name = "R";
//     static constexpr bool readable = true;     // false: written only
//     static constexpr auto fields = std::make_tuple(field("key", &R::member, "member"), ...);
// in declaration order, which is also the order of the array form and of writing.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json.hpp"
#include "records/reader.hpp"

namespace velto::records {

// How an absent optional field is written: left out with its key, or as null.
enum class Absent { omit, null };

// The defaults describe a field that has one key and that the readers require unless its type is
// optional. The absent choice has an effect only for optional types, in absent_and_left_out.
struct FieldOptions {
    std::string_view alias = {};  // a second key accepted by the readers
    bool defaulted = false;       // missing (object form) or past the end (array form): T{}
    Absent absent = Absent::omit;
};

// The strings are views, so they must outlive the table; string literals do.
template <class R, class T>
struct Field {
    using value_type = T;
    std::string_view key;
    T R::*member;
    std::string_view name;  // the field's own name, shown by the debug text
    FieldOptions options;
};

// Deduces R and T from the member pointer, so that a table entry need not spell them out.
template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, std::string_view name,
                            FieldOptions options = {}) {
    return Field<R, T>{key, member, name, options};
}

// Left undefined on purpose: a type with no specialization does not satisfy Record. The
// specialization must be declared before the type is first tested against the concept, as the
// compiler may keep the first answer.
template <class R>
struct Table;

template <class R>
concept Record = requires {
    Table<R>::name;
    Table<R>::fields;
};

// A table that lacks the readable member also counts as not readable, because the failed lookup
// makes the constraint false.
template <class R>
concept ReadableRecord = Record<R> && Table<R>::readable;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

namespace detail {

template <class R>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::decay_t<decltype(Table<R>::fields)>>;

template <class R>
std::string expectation() {
    return "struct " + std::string(Table<R>::name);
}

// For a record named Point with two fields this gives "struct Point with 2 elements", used when
// the array form is too short.
template <class R>
std::string length_text() {
    constexpr std::size_t n = field_count<R>;
    return expectation<R>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

[[noreturn]] inline void tree_fail(std::string message) {
    throw ReadFailure{std::move(message)};
}

[[noreturn]] inline void tree_invalid_type(const json& found, std::string_view expected) {
    tree_fail("invalid type: " + found_text(found) + ", expected " + std::string(expected));
}

// For a number of an acceptable kind that is out of range, such as 3000000000 for an i32. A number
// of the wrong kind, such as 1.5 for an i32, gets the message of invalid_type_of.
inline std::string invalid_value(const Number& n, std::string_view expected) {
    return "invalid value: " + found_text(n) + ", expected " + std::string(expected);
}

inline std::string invalid_type_of(const Number& n, std::string_view expected) {
    return "invalid type: " + found_text(n) + ", expected " + std::string(expected);
}

// The number a tree value holds, if it is one.
inline std::optional<Number> tree_number(const json& v) {
    Number n;
    switch (v.type()) {
        case json::value_t::number_unsigned:
            n.kind = Number::Kind::u64;
            n.u = v.get<std::uint64_t>();
            return n;
        case json::value_t::number_integer: {
            // A tree built in code may hold 5 as a signed integer where a parsed one holds it as
            // unsigned. Both become u64 here, so convert and its messages treat them alike.
            const auto i = v.get<std::int64_t>();
            if (i >= 0) {
                n.kind = Number::Kind::u64;
                n.u = static_cast<std::uint64_t>(i);
            } else {
                n.kind = Number::Kind::i64;
                n.i = i;
            }
            return n;
        }
        case json::value_t::number_float:
            n.kind = Number::Kind::f64;
            n.f = v.get<double>();
            return n;
        default:
            return std::nullopt;
    }
}

// Has no general definition, so a record field of an unsupported type is a compile error and not a
// failure at run time.
template <class T>
struct Io;

// ---- texts ----
// A text left in the tree it is read from, so that a large one is not copied: only a tree reads
// it, and it lives as long as that tree (a record owns its texts).
template <>
struct Io<std::string_view> {
    static constexpr std::string_view expected = "a string";
    static void tree(const json& v, std::string_view& out) {
        if (!v.is_string())
            tree_invalid_type(v, expected);
        // get_ref gives the tree's own string without a copy, so the view must not be used after
        // that value is changed or destroyed.
        out = v.get_ref<const std::string&>();
    }
};

template <>
struct Io<std::string> {
    static constexpr std::string_view expected = Io<std::string_view>::expected;
    // The opening quote is eaten here because parse_string starts after it. The result is copied
    // into out, so the record owns its text.
    static void read(JsonReader& r, std::string& out) {
        const int c = r.peek_after_ws();
        if (c < 0)
            r.fail_peek("EOF while parsing a value");
        if (c != '"')
            r.invalid_type(expected);
        r.eat();
        out.assign(r.parse_string());
    }
    static void tree(const json& v, std::string& out) {
        std::string_view text;
        Io<std::string_view>::tree(v, text);
        out = text;
    }
    static void write(std::string& out, const std::string& v) { write_string(out, v); }
    static void debug(std::string& out, const std::string& v) { out += debug_quote(v); }
    static json to_tree(const std::string& v) { return v; }
    // Takes over the string's memory, so a large text is not held twice while a tree is built.
    static json to_tree(std::string&& v) { return std::move(v); }
};

// ---- booleans ----
template <>
struct Io<bool> {
    static constexpr std::string_view expected = "a boolean";
    // The first letter decides which word is expected, and parse_ident checks the rest of it.
    static void read(JsonReader& r, bool& out) {
        const int c = r.peek_after_ws();
        if (c < 0)
            r.fail_peek("EOF while parsing a value");
        if (c == 't') {
            r.eat();
            r.parse_ident("rue");
            out = true;
        } else if (c == 'f') {
            r.eat();
            r.parse_ident("alse");
            out = false;
        } else {
            r.invalid_type(expected);
        }
    }
    static void tree(const json& v, bool& out) {
        if (!v.is_boolean())
            tree_invalid_type(v, expected);
        out = v.get<bool>();
    }
    static void write(std::string& out, bool v) { out.append(v ? "true" : "false"); }
    static void debug(std::string& out, bool v) { out.append(v ? "true" : "false"); }
    static json to_tree(bool v) { return v; }
};

// ---- numbers ----
template <class T>
struct NumberName;
template <>
struct NumberName<std::int32_t> {
    static constexpr std::string_view value = "i32";
};
template <>
struct NumberName<std::uint32_t> {
    static constexpr std::string_view value = "u32";
};
template <>
struct NumberName<std::uint64_t> {
    static constexpr std::string_view value = "u64";
};
template <>
struct NumberName<float> {
    static constexpr std::string_view value = "f32";
};
template <>
struct NumberName<double> {
    static constexpr std::string_view value = "f64";
};

// Converts a number to T, or answers the failure message.
template <class T>
std::optional<std::string> convert(const Number& n, T& out) {
    constexpr std::string_view name = NumberName<T>::value;
    if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        switch (n.kind) {
            case Number::Kind::u64:
                d = static_cast<double>(n.u);
                break;
            case Number::Kind::i64:
                d = static_cast<double>(n.i);
                break;
            case Number::Kind::f64:
                d = n.f;
                break;
        }
        // An example of what rounding twice would do: 2^60 + 2^36 + 1 is just above the middle of
        // two floats and rounds up to 2^60 + 2^37. Going through double first loses the 1, leaves
        // an exact tie and ends at 2^60.
        if constexpr (std::is_same_v<T, float>) {
            // Straight from the integer where there is one, so that it rounds once.
            if (n.kind == Number::Kind::u64)
                out = static_cast<float>(n.u);
            else if (n.kind == Number::Kind::i64)
                out = static_cast<float>(n.i);
            else
                out = narrow_to_f32(d);
        } else {
            out = d;
        }
        return std::nullopt;
    } else {
        switch (n.kind) {
            case Number::Kind::u64:
                // Comparing as unsigned 64-bit values avoids overflow in the test itself: for an
                // i32, 2147483647 passes and 2147483648 is refused.
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return invalid_value(n, name);
                out = static_cast<T>(n.u);
                return std::nullopt;
            case Number::Kind::i64:
                // tree_number gives this kind only for negative numbers, so just the lower bound
                // is tested. An unsigned target has no room for one and falls through to the
                // failure: -1 for a u32 is an invalid value.
                if constexpr (std::is_signed_v<T>) {
                    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
                        out = static_cast<T>(n.i);
                        return std::nullopt;
                    }
                }
                return invalid_value(n, name);
            // An integer field refuses a number held as floating point even if it is whole, so a
            // tree value of 5.0 does not read as 5.
            case Number::Kind::f64:
                return invalid_type_of(n, name);
        }
        return invalid_type_of(n, name);
    }
}

// bool is arithmetic in C++ but has its own Io above, so it is excluded here.
template <class T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) struct Io<T> {
    static constexpr std::string_view expected = NumberName<T>::value;
    static void read(JsonReader& r, T& out) {
        const int c = r.peek_after_ws();
        if (c < 0)
            r.fail_peek("EOF while parsing a value");
        // Only a minus sign or a digit can start a JSON number; anything else is reported as a
        // wrong type before parse_number is tried.
        if (c != '-' && (c < '0' || c > '9'))
            r.invalid_type(expected);
        const Number n = r.parse_number();
        if (auto failure = convert(n, out))
            r.fail_here(*failure);
    }
    static void tree(const json& v, T& out) {
        const auto n = tree_number(v);
        if (!n)
            tree_invalid_type(v, expected);
        if (auto failure = convert(*n, out))
            tree_fail(std::move(*failure));
    }
    static void write(std::string& out, T v) {
        if constexpr (std::is_same_v<T, float>) {
            write_f32(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
            write_f64(out, v);
        } else {
            // The longest value is a 64-bit one of 20 digits, so to_chars always has room. It
            // writes no terminating zero, hence the length taken from the end pointer.
            char buf[24];
            const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
            out.append(buf, static_cast<std::size_t>(end - buf));
        }
    }
    static void debug(std::string& out, T v) {
        if constexpr (std::is_same_v<T, float>) {
            out += format_f32(v);
        } else if constexpr (std::is_same_v<T, double>) {
            out += format_f64(v);
        } else {
            out.append(std::to_string(v));
        }
    }
    static json to_tree(T v) {
        if constexpr (std::is_same_v<T, float>) {
            return f32_to_json(v);
        } else if constexpr (std::is_same_v<T, double>) {
            // JSON has no infinity or NaN, so such a value becomes null in the tree.
            return std::isfinite(v) ? json(v) : json(nullptr);
        } else {
            return v;
        }
    }
};

// ---- JSON values, held as read ----
template <>
struct Io<json> {
    static void read(JsonReader& r, json& out) { r.parse_value(out); }
    static void tree(const json& v, json& out) { out = v; }
    static void write(std::string& out, const json& v) { write_json(out, v); }
    static void debug(std::string& out, const json& v) { write_json(out, v); }
    static json to_tree(const json& v) { return v; }
    static json to_tree(json&& v) { return std::move(v); }
};

// ---- optional values: null reads as absent ----
template <class T>
struct Io<std::optional<T>> {
    static void read(JsonReader& r, std::optional<T>& out) {
        // No other JSON value starts with "n", so one character is enough to choose. This also
        // holds for an optional JSON value: a null there reads as absent, not as a present null.
        if (r.peek_after_ws() == 'n') {
            r.eat();
            r.parse_ident("ull");
            out.reset();
            return;
        }
        // The value is read into a fresh T and moved in at the end, so a failure part of the way
        // leaves out as it was.
        T value{};
        Io<T>::read(r, value);
        out = std::move(value);
    }
    static void tree(const json& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return;
        }
        T value{};
        Io<T>::tree(v, value);
        out = std::move(value);
    }
    static void write(std::string& out, const std::optional<T>& v) {
        if (v)
            Io<T>::write(out, *v);
        else
            out.append("null");
    }
    static void debug(std::string& out, const std::optional<T>& v) {
        if (!v) {
            out.append("None");
            return;
        }
        out.append("Some(");
        Io<T>::debug(out, *v);
        out.push_back(')');
    }
    static json to_tree(const std::optional<T>& v) {
        return v ? Io<T>::to_tree(*v) : json(nullptr);
    }
    static json to_tree(std::optional<T>&& v) {
        return v ? Io<T>::to_tree(std::move(*v)) : json(nullptr);
    }
};

// ---- lists ----
template <class T>
struct Io<std::vector<T>> {
    static constexpr std::string_view expected = "a sequence";
    // Elements are appended to whatever out already holds. Each is made in place and then filled,
    // so a nested record starts from its default values.
    static void read(JsonReader& r, std::vector<T>& out) {
        const int c = r.peek_after_ws();
        if (c < 0)
            r.fail_peek("EOF while parsing a value");
        if (c != '[')
            r.invalid_type(expected);
        r.enter();
        r.eat();
        bool first = true;
        while (r.next_element(first)) {
            Io<T>::read(r, out.emplace_back());
        }
        // next_element stops at the closing bracket without taking it, so it is eaten here; leave
        // then matches the enter above.
        r.eat();
        r.leave();
    }
    static void tree(const json& v, std::vector<T>& out) {
        if (!v.is_array())
            tree_invalid_type(v, expected);
        out.reserve(v.size());
        for (const json& element : v)
            Io<T>::tree(element, out.emplace_back());
    }
    static void write(std::string& out, const std::vector<T>& v) {
        out.push_back('[');
        bool first = true;
        for (const T& element : v) {
            if (!first)
                out.push_back(',');
            first = false;
            Io<T>::write(out, element);
        }
        out.push_back(']');
    }
    static void debug(std::string& out, const std::vector<T>& v) {
        out.push_back('[');
        bool first = true;
        for (const T& element : v) {
            if (!first)
                out.append(", ");
            first = false;
            Io<T>::debug(out, element);
        }
        out.push_back(']');
    }
    static json to_tree(const std::vector<T>& v) {
        json a = json::array();
        a.get_ref<json::array_t&>().reserve(v.size());
        for (const T& element : v)
            a.push_back(Io<T>::to_tree(element));
        return a;
    }
    // Each element's memory goes into the tree, or is released once written.
    static json to_tree(std::vector<T>&& v) {
        json a = json::array();
        a.get_ref<json::array_t&>().reserve(v.size());
        for (T& element : v) {
            a.push_back(Io<T>::to_tree(std::move(element)));
            // Frees what the move left in the element before the next one is converted, so the
            // list and its tree are not both held in full.
            element = T{};
        }
        // Swapping with an empty vector also gives back the buffer, which clear would keep.
        std::vector<T>().swap(v);
        return a;
    }
};

// ---- records ----
template <class R, class F>
void with_field(std::size_t index, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (f(std::get<I>(Table<R>::fields)), 0) : 0), ...);
    }
    (std::make_index_sequence<field_count<R>>{});
}

template <class R, class F>
void for_each_field(F&& f) {
    std::apply([&](const auto&... fields) { (f(fields), ...); }, Table<R>::fields);
}

template <class R>
int find_field(std::string_view key) {
    // Keys are compared in declaration order and the first match wins; -1 means the key is
    // unknown. The test for an empty alias matters: without it, an empty key in the input would
    // match the first field that has no alias.
    int found = -1;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((found < 0 && (key == std::get<I>(Table<R>::fields).key ||
                        (!std::get<I>(Table<R>::fields).options.alias.empty() &&
                         key == std::get<I>(Table<R>::fields).options.alias))
              ? (found = static_cast<int>(I), 0)
              : 0),
         ...);
    }
    (std::make_index_sequence<field_count<R>>{});
    return found;
}

template <class FieldT>
constexpr bool may_be_missing(const FieldT& f) {
    return f.options.defaulted || is_optional<typename FieldT::value_type>::value;
}

// The first required field in declaration order whose key did not appear, or nothing.
template <class R>
std::optional<std::string> missing_field(std::uint32_t seen) {
    // Bit i of seen stands for field i. With three required fields and seen = 0b101, field 1 is
    // the one reported.
    std::optional<std::string> missing;
    std::size_t index = 0;
    for_each_field<R>([&](const auto& f) {
        if (!missing && !(seen & (1u << index)) && !may_be_missing(f)) {
            missing = "missing field `" + std::string(f.key) + "`";
        }
        ++index;
    });
    return missing;
}

template <class R>
void read_record(JsonReader& r, R& out) {
    // seen has one bit for each field, so a record with more than 32 would shift past its width.
    static_assert(field_count<R> <= 32);
    const int c = r.peek_after_ws();
    if (c < 0)
        r.fail_peek("EOF while parsing a value");
    if (c == '{') {
        r.enter();
        r.eat();
        std::uint32_t seen = 0;
        bool first = true;
        while (r.next_key(first)) {
            const int index = find_field<R>(r.parse_string());
            // An unknown key is not an error, but its value must still be read past for the next
            // key to be found.
            if (index < 0) {
                r.colon();
                r.skip_value();
                continue;
            }
            with_field<R>(static_cast<std::size_t>(index), [&](const auto& f) {
                // A field's key and its alias share one index, so giving both counts as a
                // duplicate. The test comes before the value is read, so the first value is not
                // overwritten.
                if (seen & (1u << index))
                    r.fail_here("duplicate field `" + std::string(f.key) + "`");
                seen |= 1u << index;
                r.colon();
                using T = typename std::decay_t<decltype(f)>::value_type;
                Io<T>::read(r, out.*(f.member));
            });
        }
        r.eat();
        r.leave();
        // Checked only after the closing brace, since keys may come in any order.
        if (auto missing = missing_field<R>(seen))
            r.fail_here(*missing);
    } else if (c == '[') {
        r.enter();
        r.eat();
        bool first = true, ended = false;
        std::size_t index = 0;
        for_each_field<R>([&](const auto& f) {
            // Once the end is met, next_element is not called again; the remaining fields are only
            // checked for being defaulted. For ["a"] and a record R of three fields whose second
            // is not, the failure reads "invalid length 1, expected struct R with 3 elements".
            if (!ended && !r.next_element(first))
                ended = true;
            if (ended) {
                if (!f.options.defaulted) {
                    r.eat();
                    r.fail_here("invalid length " + std::to_string(index) + ", expected " +
                                length_text<R>());
                }
            } else {
                using T = typename std::decay_t<decltype(f)>::value_type;
                Io<T>::read(r, out.*(f.member));
            }
            ++index;
        });
        // The loop ends after the last field without looking for the closing bracket, so the end
        // of the array is handled here.
        r.end_record_array();
        r.leave();
    } else {
        r.invalid_type(expectation<R>());
    }
}

// Follows the rules of read_record on a parsed tree: unknown keys are ignored, and an array is
// matched to the fields by position. A change to the rules of one form belongs in both functions.
template <class R>
void tree_record(const json& v, R& out) {
    if (v.is_object()) {
        std::uint32_t seen = 0;
        for (auto it = v.cbegin(); it != v.cend(); ++it) {
            const int index = find_field<R>(it.key());
            if (index < 0)
                continue;
            with_field<R>(static_cast<std::size_t>(index), [&](const auto& f) {
                // A tree object holds a key once, so this is reached when a field's key and its
                // alias are both present.
                if (seen & (1u << index))
                    tree_fail("duplicate field `" + std::string(f.key) + "`");
                seen |= 1u << index;
                using T = typename std::decay_t<decltype(f)>::value_type;
                Io<T>::tree(*it, out.*(f.member));
            });
        }
        if (auto missing = missing_field<R>(seen))
            tree_fail(std::move(*missing));
    } else if (v.is_array()) {
        std::size_t index = 0;
        for_each_field<R>([&](const auto& f) {
            if (index >= v.size()) {
                if (!f.options.defaulted) {
                    tree_fail("invalid length " + std::to_string(index) + ", expected " +
                              length_text<R>());
                }
            } else {
                using T = typename std::decay_t<decltype(f)>::value_type;
                Io<T>::tree(v[index], out.*(f.member));
            }
            ++index;
        });
        // Three values for a record of two fields fail with "invalid length 3, expected fewer
        // elements in array". The fields are read first, so a bad value among them is reported
        // instead.
        if (v.size() > field_count<R>) {
            tree_fail("invalid length " + std::to_string(v.size()) +
                      ", expected fewer elements in array");
        }
    } else {
        tree_invalid_type(v, expectation<R>());
    }
}

// Shared by the text writer and both tree builders, so that they leave out the same keys. A field
// that is not optional is always written.
template <class FieldT, class R>
bool absent_and_left_out(const FieldT& f, const R& v) {
    using T = typename FieldT::value_type;
    if constexpr (is_optional<T>::value) {
        return !(v.*(f.member)) && f.options.absent == Absent::omit;
    } else {
        return false;
    }
}

template <class R>
void write_record(std::string& out, const R& v) {
    out.push_back('{');
    // Tracks what has been written, not the field's position: when the first field is left out,
    // the next one must not start with a comma.
    bool first = true;
    for_each_field<R>([&](const auto& f) {
        if (absent_and_left_out(f, v))
            return;
        if (!first)
            out.push_back(',');
        first = false;
        out.push_back('"');
        out.append(f.key);  // keys are plain ASCII
        out.append("\":");
        using T = typename std::decay_t<decltype(f)>::value_type;
        Io<T>::write(out, v.*(f.member));
    });
    out.push_back('}');
}

// Shows all the fields under their own names, including absent ones as None, whatever their Absent
// option says.
template <class R>
void debug_record(std::string& out, const R& v) {
    out.append(Table<R>::name);
    out.append(" { ");
    bool first = true;
    for_each_field<R>([&](const auto& f) {
        if (!first)
            out.append(", ");
        first = false;
        out.append(f.name);
        out.append(": ");
        using T = typename std::decay_t<decltype(f)>::value_type;
        Io<T>::debug(out, v.*(f.member));
    });
    out.append(" }");
}

template <class R>
json tree_of_record(const R& v) {
    json object = json::object();
    for_each_field<R>([&](const auto& f) {
        if (absent_and_left_out(f, v))
            return;
        using T = typename std::decay_t<decltype(f)>::value_type;
        object[std::string(f.key)] = Io<T>::to_tree(v.*(f.member));
    });
    return object;
}

// The same, the record's texts and values moved into the tree.
template <class R>
json tree_of_record(R&& v) requires(!std::is_lvalue_reference_v<R>) {
    json object = json::object();
    for_each_field<R>([&](const auto& f) {
        if (absent_and_left_out(f, v))
            return;
        using T = typename std::decay_t<decltype(f)>::value_type;
        object[std::string(f.key)] = Io<T>::to_tree(std::move(v.*(f.member)));
    });
    return object;
}

// Closes the recursion: a record used as a field, a list element or an optional value is found
// here by the Io of the type around it.
template <Record R>
struct Io<R> {
    static void read(JsonReader& r, R& out) { read_record(r, out); }
    static void tree(const json& v, R& out) { tree_record(v, out); }
    static void write(std::string& out, const R& v) { write_record(out, v); }
    static void debug(std::string& out, const R& v) { debug_record(out, v); }
    static json to_tree(const R& v) { return tree_of_record(v); }
    static json to_tree(R&& v) { return tree_of_record(std::move(v)); }
};

}  // namespace detail
}  // namespace velto::records
