// The webview plugin: one webview per window, sized as the window's inner area.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

Plugin webview_plugin() {
    Plugin plugin{.name = "webview", .commands = {}, .setup = {}};
    plugin.commands.push_back(
        {"get_all_webviews", Runs::at_once, [](Call& call) -> Result<Payload> {
             json out = json::array();
             for (const auto& label : core_of(call).backend().window_labels()) {
                 out.push_back({{"label", label}, {"windowLabel", label}});
             }
             return Payload(std::move(out));
         }});
    plugin.commands.push_back(
        window_query("webview_size", [](const WindowState& s) { return size_json(s.inner_size); }));
    plugin.commands.push_back(window_query(
        "webview_position", [](const WindowState&) { return position_json(PhysicalPosition{}); }));
    // The developer tools stay closed in this application.
    plugin.commands.push_back({"internal_toggle_devtools", Runs::at_once,
                               [](Call&) -> Result<Payload> { return Payload(json(nullptr)); }});
    return plugin;
}

}  // namespace velto::fw::builtin
