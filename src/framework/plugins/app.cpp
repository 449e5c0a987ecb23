// The app plugin: the application's identity from its context; the framework's version
// comes from the build, handed in by the assembly.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

Plugin app_plugin(std::string framework_version) {
    Plugin plugin{.name = "app", .commands = {}, .setup = {}};
    auto text = [](std::string_view name, std::string (*read)(const AppContext&)) {
        return Command{name, Runs::at_once, [read](Call& call) -> Result<Payload> {
                           return Payload(json(read(core_of(call).context())));
                       }};
    };
    plugin.commands.push_back(
        text("version", [](const AppContext& c) { return c.config.identity.version; }));
    plugin.commands.push_back(
        text("name", [](const AppContext& c) { return c.config.identity.product_name; }));
    plugin.commands.push_back(
        text("identifier", [](const AppContext& c) { return c.config.identity.identifier; }));
    plugin.commands.push_back(
        text("bundle_type", [](const AppContext& c) { return c.config.bundle.package_type; }));
    plugin.commands.push_back({"framework_version", Runs::at_once,
                               [version = std::move(framework_version)](Call&) -> Result<Payload> {
                                   return Payload(json(version));
                               }});
    // Application-level listeners (mobile back button and the like) have no source on the
    // desktop: registering one is accepted and nothing is ever sent to it.
    for (const char* name : {"register_listener", "remove_listener"}) {
        plugin.commands.push_back({name, Runs::at_once, [](Call& call) -> Result<Payload> {
                                       VELTO_TRY(call.args().read<std::string>("event"));
                                       return Payload(json(nullptr));
                                   }});
    }
    return plugin;
}

}  // namespace velto::fw::builtin
