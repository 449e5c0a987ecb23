#include "framework/command_args.hpp"

#include <limits>

#include "records/reader.hpp"

namespace velto::fw {
namespace {

// The expectation texts of the value kinds, as the record readers name them.
constexpr std::string_view expect_text = "a string";
constexpr std::string_view expect_sequence = "a sequence";
constexpr std::string_view expect_i32 = "i32";
constexpr std::string_view expect_u32 = "u32";

std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + records::found_text(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + records::found_text(value) + ", expected " + std::string(expected);
}

// Reads an integer in [low, high] the way the record readers do: floats and non-numbers are
// the wrong type, integers outside the range the wrong value.
template <class Int>
Result<Int> read_int(const json& value, std::string_view expected) {
    constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
    constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > high)
            return fail(invalid_value(value, expected));
        return static_cast<Int>(n);
    }
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n < low || (n >= 0 && static_cast<std::uint64_t>(n) > high)) {
            return fail(invalid_value(value, expected));
        }
        return static_cast<Int>(n);
    }
    return fail(invalid_type(value, expected));
}

Result<std::string_view> read_text(const json& value) {
    if (!value.is_string())
        return fail(invalid_type(value, expect_text));
    return std::string_view(value.get_ref<const std::string&>());
}

Result<std::int32_t> read_i32(const json& value) {
    return read_int<std::int32_t>(value, expect_i32);
}

Result<std::uint32_t> read_u32(const json& value) {
    return read_int<std::uint32_t>(value, expect_u32);
}

// A list, each element read by `element`; an element's failure is the list's.
template <class T, class ReadElement>
auto read_list(ReadElement element) {
    return [element](const json& value) -> Result<std::vector<T>> {
        if (!value.is_array())
            return fail(invalid_type(value, expect_sequence));
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& item : value) {
            auto read = element(item);
            if (!read)
                return std::move(read).error();
            out.emplace_back(std::move(read).value());
        }
        return out;
    };
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const Payload& payload)
    : m_command(command), m_payload(payload) {}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                "`: " + std::string(detail));
}

Result<const json*> CommandArgs::lookup(std::string_view key, Presence presence) const {
    if (std::holds_alternative<Bytes>(m_payload)) {
        return invalid(key, "command " + std::string(m_command) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    const bool optional = presence == Presence::optional;
    const json& object = std::get<json>(m_payload);
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && !(optional && it->is_null()))
            return &*it;
    }
    if (optional)
        return static_cast<const json*>(nullptr);
    return invalid(
        key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    return read<std::string>(key, read_text);
}

Result<std::string_view> CommandArgs::text_view(std::string_view key) const {
    return read<std::string_view>(key, read_text);
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    return read<std::optional<std::string>>(key, read_text);
}

Result<json> CommandArgs::value(std::string_view key) const {
    return value_ref(key).transform([](const json* member) { return *member; });
}

Result<const json*> CommandArgs::value_ref(std::string_view key) const {
    return lookup(key, Presence::required);
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    return read<std::optional<std::uint32_t>>(key, read_u32);
}

Result<std::int32_t> CommandArgs::i32(std::string_view key) const {
    return read<std::int32_t>(key, read_i32);
}

Result<std::optional<std::int32_t>> CommandArgs::optional_i32(std::string_view key) const {
    return read<std::optional<std::int32_t>>(key, read_i32);
}

Result<std::optional<std::vector<std::string>>> CommandArgs::optional_texts(
    std::string_view key) const {
    return read<std::optional<std::vector<std::string>>>(key, read_list<std::string>(read_text));
}

Result<std::optional<std::vector<std::int32_t>>> CommandArgs::optional_i32s(
    std::string_view key) const {
    return read<std::optional<std::vector<std::int32_t>>>(key, read_list<std::int32_t>(read_i32));
}

}  // namespace velto::fw
