// The shell plugin: opening with the desktop's default program only.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

// Its one command, open, runs as a task rather than at once and passes the path to open_external,
// whose error goes back to the page.
Plugin shell_plugin() {
    Plugin plugin{.name = "shell", .commands = {}, .setup = {}};
    plugin.commands.push_back({"open", Runs::task, [](Call& call) -> Result<Payload> {
                                   VELTO_TRY(path, call.args().read<std::string>("path"));
                                   VELTO_TRY(with, call.args().optional<std::string>("with"));
                                   // Presence alone counts, so even an empty string is refused,
                                   // and the test comes first so that nothing has been opened by
                                   // then.
                                   if (with)
                                       return fail("opening with a chosen program is not allowed");
                                   VELTO_TRY(call.app().open_external(path));
                                   return null_answer();
                               }});
    return plugin;
}

}  // namespace velto::fw::builtin
