#include <limits>

#include "framework/command.hpp"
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

// An optional argument's member: absent, null, or a JSON payload that is no object give none.
const json* present_member(const Payload& payload, std::string_view key) {
    const json& object = std::get<json>(payload);
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, const Payload& payload)
    : m_command(command), m_payload(payload) {}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                "`: " + std::string(detail));
}

Result<const json*> CommandArgs::lookup(std::string_view key) const {
    if (std::holds_alternative<Bytes>(m_payload)) {
        return invalid(key, "command " + std::string(m_command) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    const json& object = std::get<json>(m_payload);
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end())
            return &*it;
    }
    return invalid(
        key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    return text_view(key).transform([](std::string_view view) { return std::string(view); });
}

Result<std::string_view> CommandArgs::text_view(std::string_view key) const {
    VELTO_TRY(member, lookup(key));
    if (!member->is_string())
        return invalid(key, invalid_type(*member, expect_text));
    return std::string_view(member->get_ref<const std::string&>());
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    if (std::holds_alternative<Bytes>(m_payload))
        return std::move(lookup(key)).error();
    const json* found = present_member(m_payload, key);
    if (!found)
        return std::nullopt;
    const json& member = *found;
    if (!member.is_string())
        return invalid(key, invalid_type(member, expect_text));
    return std::optional<std::string>(member.get<std::string>());
}

Result<json> CommandArgs::value(std::string_view key) const {
    VELTO_TRY(member, lookup(key));
    return *member;
}

Result<const json*> CommandArgs::value_ref(std::string_view key) const {
    return lookup(key);
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    if (std::holds_alternative<Bytes>(m_payload))
        return std::move(lookup(key)).error();
    const json* found = present_member(m_payload, key);
    if (!found)
        return std::nullopt;
    const json& member = *found;
    auto n = read_int<std::uint32_t>(member, expect_u32);
    if (!n)
        return invalid(key, n.error().message);
    return std::optional<std::uint32_t>(*n);
}

Result<std::int32_t> CommandArgs::i32(std::string_view key) const {
    VELTO_TRY(member, lookup(key));
    auto n = read_int<std::int32_t>(*member, expect_i32);
    if (!n)
        return invalid(key, n.error().message);
    return *n;
}

Result<std::optional<std::int32_t>> CommandArgs::optional_i32(std::string_view key) const {
    if (std::holds_alternative<Bytes>(m_payload))
        return std::move(lookup(key)).error();
    const json* found = present_member(m_payload, key);
    if (!found)
        return std::nullopt;
    const json& member = *found;
    auto n = read_int<std::int32_t>(member, expect_i32);
    if (!n)
        return invalid(key, n.error().message);
    return std::optional<std::int32_t>(*n);
}

// An optional list argument: absent and null read as no value, every element by `element`.
template <class T, class ReadElement>
Result<std::optional<std::vector<T>>> CommandArgs::optional_list(std::string_view key,
                                                                 ReadElement element) const {
    if (std::holds_alternative<Bytes>(m_payload))
        return std::move(lookup(key)).error();
    const json* found = present_member(m_payload, key);
    if (!found)
        return std::nullopt;
    if (!found->is_array())
        return invalid(key, invalid_type(*found, expect_sequence));
    std::vector<T> out;
    out.reserve(found->size());
    for (const auto& item : *found) {
        Result<T> read = element(item);
        if (!read)
            return invalid(key, read.error().message);
        out.push_back(std::move(read).value());
    }
    return std::optional<std::vector<T>>(std::move(out));
}

Result<std::optional<std::vector<std::string>>> CommandArgs::optional_texts(
    std::string_view key) const {
    return optional_list<std::string>(key, [](const json& item) -> Result<std::string> {
        if (!item.is_string())
            return fail(invalid_type(item, expect_text));
        return item.get<std::string>();
    });
}

Result<std::optional<std::vector<std::int32_t>>> CommandArgs::optional_i32s(
    std::string_view key) const {
    return optional_list<std::int32_t>(
        key, [](const json& item) { return read_int<std::int32_t>(item, expect_i32); });
}

}  // namespace velto::fw
