// The http plugin.

#include "framework/plugins/detail/common.hpp"
#include "records/utf8.hpp"

namespace velto::fw::builtin {

// No request ever starts here: fetch ends in an error on both of its paths, so the three follow-up
// commands, which look a request up by its rid, have none to find and fail as well.
Plugin http_plugin() {
    Plugin plugin{.name = "http", .commands = {}, .setup = {}};
    // The scope allows no address: every request is refused before anything leaves the process.
    plugin.commands.push_back(
        {"fetch", Runs::at_once, [](Call& call) -> Result<Payload> {
             VELTO_TRY(config, call.args().read<json>("clientConfig"));
             std::string url;
             // The type is tested before the string is taken, because get would throw on a number
             // or null.
             if (config.is_object() && config.contains("url") && config["url"].is_string()) {
                 url = config["url"].get<std::string>();
             } else {
                 return fail("fetch needs clientConfig.url");
             }
             return fail("url not allowed on the configured scope: " + records::quoted_input(url));
         }});
    for (const char* name : {"fetch_cancel", "fetch_send", "fetch_read_body"}) {
        plugin.commands.push_back({name, Runs::at_once, [](Call& call) -> Result<Payload> {
                                       // Read as plain json so that any type gets this answer: 7
                                       // is shown as 7, the string "7" as a question mark.
                                       VELTO_TRY(rid, call.args().read<json>("rid"));
                                       return fail("no fetch request has id " +
                                                   (rid.is_number()
                                                        ? std::to_string(rid.get<std::int64_t>())
                                                        : std::string("?")));
                                   }});
    }
    return plugin;
}

}  // namespace velto::fw::builtin
