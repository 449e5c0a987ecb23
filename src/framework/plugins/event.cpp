// The event plugin: listening is the page's own affair; emitting goes through the core.

#include <algorithm>
#include <atomic>

#include "framework/plugins/detail/common.hpp"
#include "records/utf8.hpp"

namespace velto::fw::builtin {
namespace {

// Reads "event" and accepts only letters, digits and - / : _, so "app:ready/1" passes while "a b"
// fails. Each command here calls it before doing anything else.
Result<std::string> event_name(const Call& call) {
    auto name = call.args().read<std::string>("event");
    if (!name)
        return name;
    // The empty test is needed because all_of is true for an empty range. The cast keeps bytes
    // above 127 from reaching isalnum as negative values, which is undefined.
    const bool valid = !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
    if (!valid)
        return fail("invalid event name: " + records::quoted_input(*name));
    return name;
}

}  // namespace

Plugin event_plugin() {
    Plugin plugin{.name = "event", .commands = {}, .setup = {}};
    // Checks that both arguments are there and hands out an id; neither the name nor the handler
    // is stored here.
    plugin.commands.push_back({"listen", Runs::at_once, [](Call& call) -> Result<Payload> {
                                   VELTO_TRY(event_name(call));
                                   VELTO_TRY(call.args().read<json>("handler"));
                                   // One counter serves every call in the process, so no two
                                   // listeners share an id whichever window asks; atomic in case
                                   // calls overlap. The increment comes first, so ids start at 1.
                                   static std::atomic<std::uint64_t> next_id{0};
                                   return Payload(json(++next_id));
                               }});
    // With nothing stored by listen, there is nothing to drop: the name is checked and the answer
    // is null.
    plugin.commands.push_back({"unlisten", Runs::at_once, [](Call& call) -> Result<Payload> {
                                   VELTO_TRY(event_name(call));
                                   return Payload(json(nullptr));
                               }});
    plugin.commands.push_back(
        {"emit", Runs::at_once, [](Call& call) -> Result<Payload> {
             VELTO_TRY(name, event_name(call));
             // A call without a payload still emits, with null in its place. The nullopt below
             // means that no single window label is given.
             auto payload = call.take("payload");
             core_of(call).emit(name, payload ? std::move(*payload) : json(nullptr), std::nullopt);
             return Payload(json(nullptr));
         }});
    plugin.commands.push_back(
        {"emit_to", Runs::at_once, [](Call& call) -> Result<Payload> {
             VELTO_TRY(name, event_name(call));
             VELTO_TRY(target, call.args().read<json>("target"));
             // The target may be a plain label, "main", or an object holding one, {"label":
             // "main"}. Any other form leaves this empty, and the call fails before anything is
             // emitted.
             std::optional<std::string> label;
             if (target.is_string())
                 label = target.get<std::string>();
             if (target.is_object() && target.contains("label") && target["label"].is_string()) {
                 label = target["label"].get<std::string>();
             }
             if (!label)
                 return fail("emit_to needs a target window label");
             auto payload = call.take("payload");
             core_of(call).emit(name, payload ? std::move(*payload) : json(nullptr),
                                std::move(label));
             return Payload(json(nullptr));
         }});
    return plugin;
}

}  // namespace velto::fw::builtin
