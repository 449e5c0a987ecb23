// The deep-link plugin: the links the process was started with.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

Plugin deep_link_plugin(std::vector<std::string> current) {
    Plugin plugin{.name = "deep-link", .commands = {}, .setup = {}};
    plugin.commands.push_back({"get_current", Runs::at_once, [current](Call&) -> Result<Payload> {
                                   if (current.empty())
                                       return Payload(json(nullptr));
                                   return Payload(json(current));
                               }});
    return plugin;
}

}  // namespace velto::fw::builtin
