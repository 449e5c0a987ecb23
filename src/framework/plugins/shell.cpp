// The shell plugin: opening with the desktop's default program only.

#include "framework/plugins/common.hpp"

namespace velto::fw::builtin {

Plugin shell_plugin() {
    Plugin plugin{.name = "shell", .commands = {}, .setup = {}};
    plugin.commands.push_back({"open", Runs::task, [](Call& call) -> Result<Payload> {
                                   auto path = call.args().text("path");
                                   if (!path)
                                       return std::move(path).error();
                                   auto with = call.args().optional_text("with");
                                   if (!with)
                                       return std::move(with).error();
                                   if (*with)
                                       return fail("opening with a chosen program is not allowed");
                                   auto done = call.app().open_external(*path);
                                   if (!done)
                                       return std::move(done).error();
                                   return null_answer();
                               }});
    return plugin;
}

}  // namespace velto::fw::builtin
