/*
 * Finds a command's arguments in its payload and words the errors for those it cannot give.
 */
#include "framework/command_args.hpp"

namespace velto::fw {

CommandArgs::CommandArgs(std::string_view command, const Payload& payload)
    : m_command(command), m_payload(payload) {}

Error CommandArgs::invalid(std::string_view key, std::string_view detail) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                "`: " + std::string(detail));
}

// A bytes payload fails even for an optional argument. JSON that is not an object counts as having
// no members, so an optional argument is then nothing and a required one is missing.
Result<const json*> CommandArgs::lookup(std::string_view key, Presence presence) const {
    if (std::holds_alternative<Bytes>(m_payload)) {
        return invalid(key, "command " + std::string(m_command) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload");
    }
    const bool optional = presence == Presence::optional;
    const json& object = std::get<json>(m_payload);
    if (object.is_object()) {
        auto it = object.find(key);
        // Null counts as absent only for an optional argument; a required one is handed on as null
        // for its type to accept or refuse.
        if (it != object.end() && !(optional && it->is_null()))
            return &*it;
    }
    if (optional)
        return static_cast<const json*>(nullptr);
    return invalid(
        key, "command " + std::string(m_command) + " missing required key " + std::string(key));
}

Result<const json*> CommandArgs::member(std::string_view key) const {
    return lookup(key, Presence::required);
}

}  // namespace velto::fw
