// The window plugin: state queries and actions on the calling window, the monitors.

#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {
namespace {

// An empty optional becomes null. A plain Monitor converts to a filled one, so the same function
// serves the lists and the single lookups.
json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor)
        return nullptr;
    return {{"name", monitor->name},
            {"size", size_json(monitor->size)},
            {"position", position_json(monitor->position)},
            {"scaleFactor", monitor->scale_factor}};
}

// Finds the calling window, fetches its state by label and lets the field function pick the answer
// from it. If either lookup fails, its error is returned and the field function is not called.
Result<Payload> query(Call& call, StateField field) {
    VELTO_TRY(window, call.window());
    VELTO_TRY(state, core_of(call).window_state(window.label()));
    return Payload(field(state));
}

// The counterpart of query for actions: success answers null, since there is no value to give
// back.
Result<Payload> act(Call& call, WindowAction action) {
    VELTO_TRY(window, call.window());
    VELTO_TRY(core_of(call).window_action(window.label(), action));
    return Payload(json(nullptr));
}

// The action is captured by value because the command runs long after this call has returned.
Command window_act(std::string_view name, WindowAction action) {
    return {name, Runs::at_once, [action](Call& call) { return act(call, action); }};
}

// An unset theme leaves the switch and answers null, so the page can tell it from light and dark.
json theme_json(Theme theme) {
    switch (theme) {
        case Theme::light:
            return "light";
        case Theme::dark:
            return "dark";
        case Theme::unset:
            break;
    }
    return nullptr;
}

}  // namespace

// Stands outside the unnamed namespace because the webview plugin builds its size and position
// queries with it too.
Command window_query(std::string_view name, StateField field) {
    return {name, Runs::at_once, [field](Call& call) { return query(call, field); }};
}

// State queries and actions go through window_query and window_act and so concern the calling
// window. The later commands ask the backend directly, and of these only current_monitor needs the
// calling window.
Plugin window_plugin() {
    Plugin plugin{.name = "window", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    c.push_back(
        window_query("is_maximized", [](const WindowState& s) { return json(s.maximized); }));
    c.push_back(
        window_query("is_minimized", [](const WindowState& s) { return json(s.minimized); }));
    c.push_back(window_query("is_visible", [](const WindowState& s) { return json(s.visible); }));
    c.push_back(window_query("is_focused", [](const WindowState& s) { return json(s.focused); }));
    c.push_back(
        window_query("is_fullscreen", [](const WindowState& s) { return json(s.fullscreen); }));
    c.push_back(
        window_query("is_decorated", [](const WindowState& s) { return json(s.decorated); }));
    c.push_back(
        window_query("is_resizable", [](const WindowState& s) { return json(s.resizable); }));
    c.push_back(
        window_query("is_maximizable", [](const WindowState& s) { return json(s.maximizable); }));
    c.push_back(
        window_query("is_minimizable", [](const WindowState& s) { return json(s.minimizable); }));
    c.push_back(window_query("is_closable", [](const WindowState& s) { return json(s.closable); }));
    c.push_back(window_query("is_enabled", [](const WindowState& s) { return json(s.enabled); }));
    c.push_back(window_query("is_always_on_top",
                             [](const WindowState& s) { return json(s.always_on_top); }));
    c.push_back(window_query("title", [](const WindowState& s) { return json(s.title); }));
    c.push_back(window_query("theme", [](const WindowState& s) { return theme_json(s.theme); }));
    c.push_back(
        window_query("scale_factor", [](const WindowState& s) { return json(s.scale_factor); }));
    c.push_back(
        window_query("inner_size", [](const WindowState& s) { return size_json(s.inner_size); }));
    c.push_back(
        window_query("outer_size", [](const WindowState& s) { return size_json(s.outer_size); }));
    c.push_back(window_query("inner_position",
                             [](const WindowState& s) { return position_json(s.inner_position); }));
    c.push_back(window_query("outer_position",
                             [](const WindowState& s) { return position_json(s.outer_position); }));
    c.push_back(window_act("minimize", WindowAction::minimize));
    c.push_back(window_act("maximize", WindowAction::maximize));
    c.push_back(window_act("unmaximize", WindowAction::unmaximize));
    c.push_back(window_act("toggle_maximize", WindowAction::toggle_maximize));
    // A second name for the same action as toggle_maximize; both must stay, as a page may call
    // either.
    c.push_back(window_act("internal_toggle_maximize", WindowAction::toggle_maximize));
    c.push_back(window_act("close", WindowAction::close));
    c.push_back(window_act("start_dragging", WindowAction::start_dragging));
    // Answers a plain array of labels, whereas get_all_webviews wraps each label in an object.
    c.push_back({"get_all_windows", Runs::at_once, [](Call& call) -> Result<Payload> {
                     return Payload(json(core_of(call).backend().window_labels()));
                 }});
    c.push_back({"available_monitors", Runs::at_once, [](Call& call) -> Result<Payload> {
                     json out = json::array();
                     // The backend's order is kept, and without monitors the answer is an empty
                     // array rather than null.
                     for (const auto& monitor : core_of(call).backend().monitors()) {
                         out.push_back(monitor_json(monitor));
                     }
                     return Payload(std::move(out));
                 }});
    c.push_back({"primary_monitor", Runs::at_once, [](Call& call) -> Result<Payload> {
                     auto all = core_of(call).backend().monitors();
                     // The first monitor the backend lists is taken as the primary one. The list
                     // must be tested before that, because front() on an empty list is undefined.
                     if (all.empty())
                         return Payload(json(nullptr));
                     return Payload(monitor_json(all.front()));
                 }});
    c.push_back({"current_monitor", Runs::at_once, [](Call& call) -> Result<Payload> {
                     VELTO_TRY(window, call.window());
                     return Payload(
                         monitor_json(core_of(call).backend().current_monitor(window.label())));
                 }});
    c.push_back({"monitor_from_point", Runs::at_once, [](Call& call) -> Result<Payload> {
                     // Both are read as plain json so that whole and fractional numbers are
                     // accepted alike and other types get the error below.
                     VELTO_TRY(x, call.args().read<json>("x"));
                     VELTO_TRY(y, call.args().read<json>("y"));
                     if (!x.is_number() || !y.is_number()) {
                         return fail("monitor_from_point expects numbers x and y");
                     }
                     const double px = x.get<double>();
                     const double py = y.get<double>();
                     for (const auto& monitor : core_of(call).backend().monitors()) {
                         const double left = monitor.position.x;
                         const double top = monitor.position.y;
                         // The left and top edges belong to a monitor, the right and bottom ones
                         // do not. With one monitor at x 0, 1920 wide, and the next at 1920, the
                         // point 1919.5 is on the first and 1920 on the second, so a shared edge
                         // matches once. Where monitors overlap, the first listed wins.
                         if (px >= left && py >= top && px < left + monitor.size.width &&
                             py < top + monitor.size.height) {
                             return Payload(monitor_json(monitor));
                         }
                     }
                     // A point on no monitor, such as in a gap between two, is an ordinary answer
                     // and not an error.
                     return Payload(json(nullptr));
                 }});
    c.push_back({"cursor_position", Runs::at_once, [](Call& call) -> Result<Payload> {
                     auto position = core_of(call).backend().cursor_position();
                     // An unknown position is an error here, unlike a monitor that is not found,
                     // which answers null.
                     if (!position)
                         return fail("the cursor position is not available");
                     return Payload(position_json(*position));
                 }});
    return plugin;
}

}  // namespace velto::fw::builtin
