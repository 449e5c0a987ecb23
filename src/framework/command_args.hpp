#pragma once
// A command's arguments as its handler reads them: by key and kind, with the framework's
// argument texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/payload.hpp"
#include "records/records.hpp"
#include "records/result.hpp"

namespace velto::fw {

namespace detail {
// Whether the readers answer T for an optional argument.
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace detail

// Reads arguments from a payload. Every failure is the full page text:
// "invalid args `{key}` for command `{command}`: {detail}".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Payload& payload);

    // The arguments as sent: a JSON value, or bytes.
    const Payload& payload() const { return m_payload; }

    Result<std::string> text(std::string_view key) const;
    // The same text left in the payload, for the call's length: a large one is not copied.
    Result<std::string_view> text_view(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<json> value(std::string_view key) const;  // null allowed, absent fails
    // The same value left in the payload, not copied.
    Result<const json*> value_ref(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
    Result<std::int32_t> i32(std::string_view key) const;
    Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
    Result<std::optional<std::vector<std::int32_t>>> optional_i32s(std::string_view key) const;

    // The framework's argument error for `key`: "invalid args `{key}` for command ...".
    Error invalid(std::string_view key, std::string_view detail) const;

    template <class R>
    Result<R> record(std::string_view key) const {
        return read<R>(key, [](const json& member) { return records::from_json<R>(member); });
    }

private:
    enum class Presence { required, optional };
    // The member for `key`, or the bytes-payload failure, or for a required argument the
    // missing-key one. An optional argument that is absent or null has no member (null); a
    // required one may be null.
    Result<const json*> lookup(std::string_view key, Presence presence) const;

    // Every reader: the member for `key` made into `T` by `read_member`, which answers the value
    // or the detail of the failure. `T` is std::optional of the value for an optional argument.
    template <class T, class ReadMember>
    Result<T> read(std::string_view key, ReadMember read_member) const {
        constexpr bool optional = detail::is_optional<T>;
        VELTO_TRY(member, lookup(key, optional ? Presence::optional : Presence::required));
        if constexpr (optional) {
            if (!member)
                return T();
        }
        auto value = read_member(*member);
        if (!value)
            return invalid(key, value.error().message);
        return T(std::move(value).value());
    }

    std::string_view m_command;
    const Payload& m_payload;
};

}  // namespace velto::fw
