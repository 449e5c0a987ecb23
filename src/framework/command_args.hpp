#pragma once
// A command's arguments as its handler reads them: as record fields are read, with the
// framework's argument texts.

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

// Reads arguments from a payload, each the way a record field of its type is read
// (records::from_json), so that an argument fails with a field's texts. Every failure is the full
// page text: "invalid args `{key}` for command `{command}`: {detail}".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Payload& payload);

    // The arguments as sent: a JSON value, or bytes.
    const Payload& payload() const { return m_payload; }

    // The argument `key` as a T: a record, or a value a field may hold (a text, a boolean, a
    // number, json, a list), or std::string_view for a text left in the payload, so that a large
    // one is not copied. Absent fails; null is read as the type reads it (json takes it).
    template <class T>
    Result<T> read(std::string_view key) const {
        static_assert(!records::is_optional<T>::value, "an optional argument is read by optional");
        VELTO_TRY(member, lookup(key, Presence::required));
        return from_member<T>(key, *member);
    }
    // The same for an argument that may be left out: absent or null, it is nothing.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        VELTO_TRY(member, lookup(key, Presence::optional));
        if (!member)
            return std::optional<T>();
        VELTO_TRY(value, from_member<T>(key, *member));
        return std::optional<T>(std::move(value));
    }
    // The member `key` as sent, not read into any type: for a bound checked before it is read.
    // Null is a member; absent fails.
    Result<const json*> member(std::string_view key) const;

    // The framework's argument error for `key`: "invalid args `{key}` for command ...".
    Error invalid(std::string_view key, std::string_view detail) const;

private:
    enum class Presence { required, optional };
    // The member for `key`, or the bytes-payload failure, or for a required argument the
    // missing-key one. An optional argument that is absent or null has no member (null); a
    // required one may be null.
    Result<const json*> lookup(std::string_view key, Presence presence) const;

    template <class T>
    Result<T> from_member(std::string_view key, const json& member) const {
        auto value = records::from_json<T>(member);
        if (!value)
            return invalid(key, value.error().message);
        return value;
    }

    std::string_view m_command;
    const Payload& m_payload;
};

}  // namespace velto::fw
