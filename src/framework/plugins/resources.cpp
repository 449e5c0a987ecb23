// The resources plugin: closing what another plugin opened for the page.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

Plugin resources_plugin() {
    Plugin plugin{.name = "resources", .commands = {}, .setup = {}};
    plugin.commands.push_back(
        {"close", Runs::at_once, [](Call& call) -> Result<Payload> {
             VELTO_TRY(rid, call.args().read<std::int32_t>("rid"));
             if (rid <= 0 || !core_of(call).close_resource(static_cast<std::uint32_t>(rid))) {
                 return fail("resource id " + std::to_string(rid) + " is invalid");
             }
             return null_answer();
         }});
    return plugin;
}

}  // namespace velto::fw::builtin
