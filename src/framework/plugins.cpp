// The commands the framework's modules and plugins expose to the page. Window commands act on
// the calling window; file-system commands pass the scope; dialog picks extend it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "framework/command.hpp"
#include "framework/core.hpp"
#include "framework/version.hpp"
#include "platform/paths.hpp"
#include "records/utf8.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;

// Handlers reach the core through the call they are given and capture none of it, so the plugin
// objects built below are not tied to one application.
Core& core_of(const Call& call) { return backend_of(call.app())->core(); }

// nlohmann turns a brace list whose items are all pairs led by a string into an object, so this is
// {"width": w, "height": h} and not an array of arrays. Adding an item of another shape would turn
// the whole value into an array.
json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

// Takes an optional so that "no monitor" has one form on the bridge, null. Callers with a plain
// Monitor pass it too, through the implicit conversion.
json monitor_json(const std::optional<Monitor>& monitor) {
    if (!monitor) return nullptr;
    return {{"name", monitor->name},
            {"size", size_json(monitor->size)},
            {"position", position_json(monitor->position)},
            {"scaleFactor", monitor->scale_factor}};
}

// ---- window -------------------------------------------------------------------------------

using StateField = json (*)(const WindowState&);

// Shared body of the window queries. It can fail twice: when the call has no calling window, and
// when the core has no state to give for that label. The field function runs only after both
// succeeded, so it may read the state without checks.
Result<Payload> query(Call& call, StateField field) {
    auto window = call.window();
    // The error is moved out and returned by itself because the two results carry different value
    // types (a window here, a Payload for the caller). The same pattern recurs in the handlers
    // below.
    if (!window) return std::move(window).error();
    auto state = core_of(call).window_state(window->label());
    if (!state) return std::move(state).error();
    return Payload(field(*state));
}

// Shared body of the window actions. Success has no value of its own and answers JSON null; a
// failure of the core goes to the page unchanged.
Result<Payload> act(Call& call, WindowAction action) {
    auto window = call.window();
    if (!window) return std::move(window).error();
    auto done = core_of(call).window_action(window->label(), action);
    if (!done) return std::move(done).error();
    return Payload(json(nullptr));
}

// Builds a query from a name and a plain function pointer. The pointer is copied into the handler,
// so nothing there refers to this function's arguments after it returns. Runs::at_once keeps the
// handler on the calling thread, so a field function must not block.
PluginCommand window_query(std::string name, StateField field) {
    return {std::move(name), Runs::at_once, [field](Call& call) { return query(call, field); }};
}

// The counterpart of window_query for actions: the enum value is captured by copy and the handler
// passes it to act, again on the calling thread.
PluginCommand window_act(std::string name, WindowAction action) {
    return {std::move(name), Runs::at_once, [action](Call& call) { return act(call, action); }};
}

// Theme::unset leaves the switch and becomes null, so the page can tell "no theme known" from the
// two named ones.
json theme_json(Theme theme) {
    switch (theme) {
        case Theme::light: return "light";
        case Theme::dark: return "dark";
        case Theme::unset: break;
    }
    return nullptr;
}

// Most entries are one line over window_query or window_act; a new simple query needs just a name
// and a field function. The commands that look at monitors, the window list or the cursor do not
// fit that shape and are written out.
Plugin window_plugin() {
    Plugin plugin{.name = "window", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    // The json(...) around the field is needed: a StateField returns json, and a lambda that
    // returned a plain bool would not convert to that function pointer type.
    c.push_back(window_query("is_maximized", [](const WindowState& s) { return json(s.maximized); }));
    c.push_back(window_query("is_minimized", [](const WindowState& s) { return json(s.minimized); }));
    c.push_back(window_query("is_visible", [](const WindowState& s) { return json(s.visible); }));
    c.push_back(window_query("is_focused", [](const WindowState& s) { return json(s.focused); }));
    c.push_back(window_query("is_fullscreen", [](const WindowState& s) { return json(s.fullscreen); }));
    c.push_back(window_query("is_decorated", [](const WindowState& s) { return json(s.decorated); }));
    c.push_back(window_query("is_resizable", [](const WindowState& s) { return json(s.resizable); }));
    c.push_back(window_query("is_maximizable", [](const WindowState& s) { return json(s.maximizable); }));
    c.push_back(window_query("is_minimizable", [](const WindowState& s) { return json(s.minimizable); }));
    c.push_back(window_query("is_closable", [](const WindowState& s) { return json(s.closable); }));
    c.push_back(window_query("is_enabled", [](const WindowState& s) { return json(s.enabled); }));
    c.push_back(window_query("is_always_on_top", [](const WindowState& s) { return json(s.always_on_top); }));
    c.push_back(window_query("title", [](const WindowState& s) { return json(s.title); }));
    c.push_back(window_query("theme", [](const WindowState& s) { return theme_json(s.theme); }));
    c.push_back(window_query("scale_factor", [](const WindowState& s) { return json(s.scale_factor); }));
    c.push_back(window_query("inner_size", [](const WindowState& s) { return size_json(s.inner_size); }));
    c.push_back(window_query("outer_size", [](const WindowState& s) { return size_json(s.outer_size); }));
    c.push_back(window_query("inner_position",
                             [](const WindowState& s) { return position_json(s.inner_position); }));
    c.push_back(window_query("outer_position",
                             [](const WindowState& s) { return position_json(s.outer_position); }));
    c.push_back(window_act("minimize", WindowAction::minimize));
    c.push_back(window_act("maximize", WindowAction::maximize));
    c.push_back(window_act("unmaximize", WindowAction::unmaximize));
    c.push_back(window_act("toggle_maximize", WindowAction::toggle_maximize));
    // A second name for the same action as toggle_maximize; both must keep the same WindowAction
    // to behave alike.
    c.push_back(window_act("internal_toggle_maximize", WindowAction::toggle_maximize));
    c.push_back(window_act("close", WindowAction::close));
    c.push_back(window_act("start_dragging", WindowAction::start_dragging));
    c.push_back({"get_all_windows", Runs::at_once, [](Call& call) -> Result<Payload> {
                     return Payload(json(backend_of(call.app())->window_labels()));
                 }});
    c.push_back({"available_monitors", Runs::at_once, [](Call& call) -> Result<Payload> {
                     json out = json::array();
                     for (const auto& monitor : backend_of(call.app())->monitors()) {
                         out.push_back(monitor_json(monitor));
                     }
                     return Payload(std::move(out));
                 }});
    c.push_back({"primary_monitor", Runs::at_once, [](Call& call) -> Result<Payload> {
                     // The first monitor of the back end's list is taken as the primary one, so
                     // this answer depends on the order of monitors(). An empty list answers null,
                     // and testing it first keeps front() off an empty container.
                     auto all = backend_of(call.app())->monitors();
                     if (all.empty()) return Payload(json(nullptr));
                     return Payload(monitor_json(all.front()));
                 }});
    // The return type is spelt out because the branches return different types, an error and a
    // Payload, and a lambda cannot deduce one type from both.
    c.push_back({"current_monitor", Runs::at_once, [](Call& call) -> Result<Payload> {
                     auto window = call.window();
                     if (!window) return std::move(window).error();
                     return Payload(monitor_json(backend_of(call.app())->current_monitor(window->label())));
                 }});
    // Walks the monitors in list order and answers the first whose rectangle holds the point, or
    // null when none does. Where monitors overlap, as mirrored ones do, the earlier in the list
    // wins.
    c.push_back({"monitor_from_point", Runs::at_once, [](Call& call) -> Result<Payload> {
                     auto x = call.args().value("x");
                     if (!x) return std::move(x).error();
                     auto y = call.args().value("y");
                     if (!y) return std::move(y).error();
                     // x and y may be any JSON number, whole or fractional; a numeric string such
                     // as "10" is refused here before get<double> could throw on it.
                     if (!x->is_number() || !y->is_number()) {
                         return fail("monitor_from_point expects numbers x and y");
                     }
                     const double px = x->get<double>();
                     const double py = y->get<double>();
                     for (const auto& monitor : backend_of(call.app())->monitors()) {
                         const double left = monitor.position.x;
                         const double top = monitor.position.y;
                         // The left and top edges belong to the monitor, the right and bottom ones
                         // do not, so neighbours share no point. With one monitor at x 0 and one
                         // at x 1920, both 1920 wide, px 1919.5 falls on the first and px 1920 on
                         // the second.
                         if (px >= left && py >= top && px < left + monitor.size.width &&
                             py < top + monitor.size.height) {
                             return Payload(monitor_json(monitor));
                         }
                     }
                     return Payload(json(nullptr));
                 }});
    c.push_back({"cursor_position", Runs::at_once, [](Call& call) -> Result<Payload> {
                     auto position = backend_of(call.app())->cursor_position();
                     // A missing position is an error here and not null, unlike the monitor
                     // lookups, so the page need not test the answer for null.
                     if (!position) return fail("the cursor position is not available");
                     return Payload(position_json(*position));
                 }});
    return plugin;
}

// Treats a window and its webview as one thing: labels come from the window list, and size comes
// from the window's state.
Plugin webview_plugin() {
    Plugin plugin{.name = "webview", .commands = {}, .setup = {}};
    plugin.commands.push_back({"get_all_webviews", Runs::at_once, [](Call& call) -> Result<Payload> {
        json out = json::array();
        for (const auto& label : backend_of(call.app())->window_labels()) {
            // A webview carries its window's label, so both members get the same text. For a
            // window "main" the item is {"label": "main", "windowLabel": "main"}.
            out.push_back({{"label", label}, {"windowLabel", label}});
        }
        return Payload(std::move(out));
    }});
    // The webview's size is taken from the window's inner size, so the answer matches window's
    // inner_size command.
    plugin.commands.push_back(window_query("webview_size",
                                           [](const WindowState& s) { return size_json(s.inner_size); }));
    // The position does not depend on the state: it is a default PhysicalPosition. Going through
    // window_query still matters, since a call without a window fails instead of getting a
    // position.
    plugin.commands.push_back(window_query(
        "webview_position", [](const WindowState&) { return position_json(PhysicalPosition{}); }));
    // The developer tools stay closed in this application.
    plugin.commands.push_back({"internal_toggle_devtools", Runs::at_once,
                               [](Call&) -> Result<Payload> { return Payload(json(nullptr)); }});
    return plugin;
}

// ---- app ----------------------------------------------------------------------------------

Plugin app_plugin() {
    // The text commands answer from the application's context, apart from framework_version, which
    // is a constant of the framework.
    Plugin plugin{.name = "app", .commands = {}, .setup = {}};
    // A factory for commands that answer one text. The context is read when the call arrives, not
    // when the plugin is built, and `read` returns its string by value so that the answer holds no
    // reference into the context.
    auto text = [](std::string name, std::string (*read)(const AppContext&)) {
        return PluginCommand{std::move(name), Runs::at_once, [read](Call& call) -> Result<Payload> {
                                 return Payload(json(read(core_of(call).context())));
                             }};
    };
    plugin.commands.push_back(text("version", [](const AppContext& c) { return c.config.identity.version; }));
    plugin.commands.push_back(text("name", [](const AppContext& c) { return c.config.identity.product_name; }));
    plugin.commands.push_back(text("identifier", [](const AppContext& c) { return c.config.identity.identifier; }));
    plugin.commands.push_back(text("bundle_type", [](const AppContext& c) { return c.config.bundle.package_type; }));
    plugin.commands.push_back(text("framework_version", [](const AppContext&) { return std::string(framework_version); }));
    // Application-level listeners (mobile back button and the like) have no source on the
    // desktop: registering one is accepted and nothing is ever sent to it.
    for (const char* name : {"register_listener", "remove_listener"}) {
        plugin.commands.push_back({name, Runs::at_once, [](Call& call) -> Result<Payload> {
                                       // The event member must be present as text; otherwise the
                                       // page gets the argument error instead of null.
                                       auto event = call.args().text("event");
                                       if (!event) return std::move(event).error();
                                       return Payload(json(nullptr));
                                   }});
    }
    return plugin;
}

// ---- event --------------------------------------------------------------------------------

Result<std::string> event_name(const Call& call) {
    // Gate for the event commands of this file: each takes its name through here before doing
    // anything else. Letters, digits and - / : _ pass, so "app:saved/1" is accepted, while "my
    // event" and the empty name are refused.
    auto name = call.args().text("event");
    if (!name) return name;
    // std::isalnum is defined only for values an unsigned char can hold, hence the cast: a byte of
    // a UTF-8 sequence may be negative as a plain char. The empty test comes first because all_of
    // is true for an empty range.
    const bool valid = !name->empty() && std::all_of(name->begin(), name->end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
    if (!valid) return fail("invalid event name: " + *name);
    return name;
}

Plugin event_plugin() {
    Plugin plugin{.name = "event", .commands = {}, .setup = {}};
    plugin.commands.push_back({"listen", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto name = event_name(call);
        if (!name) return std::move(name).error();
        auto handler = call.args().value("handler");
        if (!handler) return std::move(handler).error();
        // One counter for the whole process, shared by the calls of all windows and atomic because
        // calls may arrive on different threads. The increment comes first, so the first id is 1
        // and 0 is not handed out.
        static std::atomic<std::uint64_t> next_id{0};
        return Payload(json(++next_id));
    }});
    plugin.commands.push_back({"unlisten", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto name = event_name(call);
        if (!name) return std::move(name).error();
        return Payload(json(nullptr));
    }});
    plugin.commands.push_back({"emit", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto name = event_name(call);
        if (!name) return std::move(name).error();
        auto payload = call.args().value("payload");
        // A missing payload is not an error: the event then goes out with null. The last argument,
        // std::nullopt, names no target window; emit_to below fills that place with a label.
        core_of(call).emit(*name, payload ? std::move(*payload) : json(nullptr), std::nullopt);
        return Payload(json(nullptr));
    }});
    // Accepts the target in two forms, a plain label such as "main" or an object such as {"label":
    // "main"}. Anything else leaves the label empty and is refused, so a malformed target does not
    // turn into an emit without one.
    plugin.commands.push_back({"emit_to", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto name = event_name(call);
        if (!name) return std::move(name).error();
        auto target = call.args().value("target");
        if (!target) return std::move(target).error();
        std::optional<std::string> label;
        if (target->is_string()) label = target->get<std::string>();
        // contains must come before the subscript: on a non-const json object, operator[] would
        // insert a null member under a missing key.
        if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
            label = (*target)["label"].get<std::string>();
        }
        if (!label) return fail("emit_to needs a target window label");
        auto payload = call.args().value("payload");
        core_of(call).emit(*name, payload ? std::move(*payload) : json(nullptr), std::move(label));
        return Payload(json(nullptr));
    }});
    return plugin;
}

// ---- base directories and path ------------------------------------------------------------

// The page names base directories by these numbers (the bridge's BaseDirectory table).
enum class BaseDir {
    // The values run on from audio = 1, so position is meaning: cache is 2, resource 11, home 21
    // and template_dir 23. Inserting, removing or reordering a name shifts the numbers behind it
    // and makes the page's calls land in other folders.
    audio = 1, cache, config, data, local_data, document, download, picture, public_dir, video,
    resource, temp, app_config, app_data, app_local_data, app_cache, app_log, desktop, executable,
    font, home, runtime, template_dir,
};

// A folder below the home folder; "/" stands in when there is no home (as before).
stdfs::path home_dir() {
    // Because of the fallback this cannot fail, so the callers below append to it directly;
    // without a home, Documents becomes "/Documents".
    auto home = platform::home_dir();
    return home ? *home : stdfs::path("/");
}

// The same fallback for the cache, config and data folders: a failed lookup becomes "/" and its
// error text is dropped.
stdfs::path or_root(Result<stdfs::path> folder) { return folder ? *folder : stdfs::path("/"); }

// Turns a number from the page into a folder. The user's folders come from the home or platform
// lookups and fall back to "/"; the application's own folders and temp are those the file scope
// was set up with, so both sides agree on them. The resource and runtime folders have no fallback
// and answer an error.
Result<stdfs::path> base_directory(const Core& core, std::int64_t number) {
    const BaseDirectories& dirs = const_cast<Core&>(core).fs_scope().directories();
    // There is no default case: a number outside the table, such as 0 or 24, matches nothing,
    // leaves the switch and reaches the error at the end.
    switch (static_cast<BaseDir>(number)) {
        case BaseDir::audio: return home_dir() / "Music";
        case BaseDir::cache: return or_root(platform::cache_home());
        case BaseDir::config: return or_root(platform::config_home());
        case BaseDir::data:
        case BaseDir::local_data: return or_root(platform::data_home());
        case BaseDir::document: return home_dir() / "Documents";
        case BaseDir::download: return home_dir() / "Downloads";
        case BaseDir::picture: return home_dir() / "Pictures";
        case BaseDir::public_dir: return home_dir() / "Public";
        case BaseDir::video: return home_dir() / "Videos";
        case BaseDir::resource: {
            // Resources are looked for in the folder of the running executable.
            auto exe = platform::exe_dir();
            if (!exe) return fail("the resource folder is unknown");
            return *exe;
        }
        case BaseDir::temp: return dirs.temp;
        case BaseDir::app_config: return dirs.app_config;
        case BaseDir::app_data: return dirs.app_data;
        case BaseDir::app_local_data: return dirs.app_local_data;
        case BaseDir::app_cache: return dirs.app_cache;
        case BaseDir::app_log: return dirs.app_log;
        case BaseDir::desktop: return home_dir() / "Desktop";
        case BaseDir::executable: return home_dir() / ".local/bin";
        case BaseDir::font: return or_root(platform::data_home()) / "fonts";
        case BaseDir::home: return home_dir();
        case BaseDir::runtime: {
            auto runtime = platform::runtime_dir();
            if (!runtime) return fail("the runtime folder is unknown");
            return *runtime;
        }
        case BaseDir::template_dir: return home_dir() / "Templates";
    }
    return fail("unknown base directory " + std::to_string(number));
}

// Folds two cases into one: a list that is left out becomes an empty vector, while one the
// argument reader refuses stays an error.
Result<std::vector<std::string>> texts_member(const Call& call, std::string_view key) {
    auto list = call.args().optional_texts(key);
    if (!list) return std::move(list).error();
    return list->value_or(std::vector<std::string>{});
}

Result<Payload> text_answer(std::string text) { return Payload(json(std::move(text))); }

// These commands compute on path text and open nothing. Normalizing is lexical: "a/./b/../c"
// becomes "a/c" without a look at the disk, so when b is a link the result may name another place
// than the file system would reach.
Plugin path_plugin() {
    Plugin plugin{.name = "path", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    c.push_back({"resolve_directory", Runs::at_once, [](Call& call) -> Result<Payload> {
        // The number is read and resolved before the optional path, so a bad base is reported
        // first.
        auto number = call.args().i32("directory");
        if (!number) return std::move(number).error();
        auto base = base_directory(core_of(call), *number);
        if (!base) return std::move(base).error();
        auto path = call.args().optional_text("path");
        if (!path) return std::move(path).error();
        stdfs::path out = *base;
        // With base "/home/u" and path "x/../y" the answer is "/home/u/y". An absent or empty path
        // leaves the base alone; appending an empty path would add a trailing separator. An
        // absolute path replaces the base, as operator/= does.
        if (*path && !(*path)->empty()) out /= **path;
        return text_answer(out.lexically_normal().string());
    }});
    c.push_back({"join", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto parts = texts_member(call, "paths");
        if (!parts) return std::move(parts).error();
        stdfs::path out;
        // An absolute part discards what came before it: ["a", "b"] gives "a/b", but ["a", "/b"]
        // gives "/b". An empty list gives an empty text.
        for (const auto& part : *parts) out /= part;
        return text_answer(out.lexically_normal().string());
    }});
    c.push_back({"resolve", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto parts = texts_member(call, "paths");
        if (!parts) return std::move(parts).error();
        std::error_code error;
        // Differs from join in its start, the process's working directory, so relative parts come
        // out absolute. The error_code overload is used so that an unreadable working directory
        // does not throw; the parts are then joined to an empty path.
        stdfs::path out = stdfs::current_path(error);
        for (const auto& part : *parts) out /= part;
        return text_answer(out.lexically_normal().string());
    }});
    // A factory for commands that map one path to one text. `work` is a captureless function,
    // copied as a pointer into the handler.
    auto one = [](std::string name, std::string (*work)(const stdfs::path&)) {
        return PluginCommand{std::move(name), Runs::at_once, [work](Call& call) -> Result<Payload> {
                                 auto path = call.args().text("path");
                                 if (!path) return std::move(path).error();
                                 return text_answer(work(stdfs::path(*path)));
                             }};
    };
    c.push_back(one("normalize", [](const stdfs::path& p) { return p.lexically_normal().string(); }));
    // The parent of "/a/b.txt" is "/a". A trailing separator counts as an empty last part, so the
    // parent of "/a/b/" is "/a/b".
    c.push_back(one("dirname", [](const stdfs::path& p) { return p.parent_path().string(); }));
    c.push_back(one("extname", [](const stdfs::path& p) {
        // extension() keeps its dot and takes the last one: "x.tar.gz" gives ".gz" and so "gz". A
        // name that merely starts with a dot, such as ".profile", has no extension; the empty test
        // is there because substr(1) on an empty string throws.
        auto ext = p.extension().string();
        return ext.empty() ? ext : ext.substr(1);
    }));
    c.push_back({"basename", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto path = call.args().text("path");
        if (!path) return std::move(path).error();
        auto ext = call.args().optional_text("ext");
        if (!ext) return std::move(ext).error();
        std::string name = stdfs::path(*path).filename().string();
        // The suffix is compared as given, dot included: for "report.txt", ".txt" leaves "report"
        // and "txt" leaves "report.". A suffix that does not match is ignored. The ends_with test
        // also keeps the subtraction from going below zero.
        if (*ext && !(*ext)->empty() && name.ends_with(**ext)) {
            name.resize(name.size() - (*ext)->size());
        }
        return text_answer(name);
    }});
    c.push_back({"is_absolute", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto path = call.args().text("path");
        if (!path) return std::move(path).error();
        return Payload(json(stdfs::path(*path).is_absolute()));
    }});
    return plugin;
}

// ---- fs -----------------------------------------------------------------------------------

// The options object of an fs call, or null.
json options_of(const Call& call) {
    // A missing or non-object options member becomes null, and the readers below treat null as
    // "nothing set". Malformed options therefore mean the defaults and not an error.
    auto options = call.args().value("options");
    return options && options->is_object() ? std::move(*options) : json(nullptr);
}

// An absent key and one that holds no whole number both give nullopt, which the caller takes as
// "no base directory".
std::optional<std::int64_t> base_dir_option(const json& options, std::string_view key) {
    if (!options.is_object()) return std::nullopt;
    auto it = options.find(key);
    if (it == options.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// Nothing but a JSON true switches a flag on; the text "true" or the number 1 counts as false.
bool flag_option(const json& options, std::string_view key) {
    if (!options.is_object()) return false;
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// The path of `key`, joined to the options' base directory when one is given, checked
// against the scope.
Result<stdfs::path> scoped_path(const Call& call, std::string_view key,
                                std::string_view base_key = "baseDir", bool entry = false) {
    // Order matters here: the base directory is joined first and the scope judges the joined path,
    // so a ".." in the page's text is part of what gets checked. Handlers must go on with the
    // returned path, not with their raw argument.
    auto path = call.args().text(key);
    if (!path) return std::move(path).error();
    stdfs::path full(*path);
    if (auto base = base_dir_option(options_of(call), base_key)) {
        // Joining an absolute path would throw the base away: "/base" / "/etc" is "/etc". With a
        // base given, such a path is therefore refused instead of silently leaving that base.
        if (full.is_absolute()) return fail("forbidden path: " + *path);
        auto dir = base_directory(core_of(call), *base);
        if (!dir) return std::move(dir).error();
        full = *dir / full;
    }
    const FsScope& scope = core_of(call).fs_scope();
    // Both checks take the joined path as text; `entry` chooses whether the last part is judged as
    // itself or through a link.
    return entry ? scope.check_entry(full.string()) : scope.check(full.string());
}

// The entry itself (a link, not its target): what remove and rename act on.
Result<stdfs::path> scoped_entry(const Call& call, std::string_view key,
                                 std::string_view base_key = "baseDir") {
    // Remove and rename must use this one: with scoped_path, removing a link would go on to name
    // the file it points to.
    return scoped_path(call, key, base_key, true);
}

// Reads errno at the moment of the call, so it belongs directly after the failed system call; a
// later library call may overwrite the value.
std::string errno_text() {
    return std::error_code(errno, std::generic_category()).message();
}

// An open descriptor; closed when dropped.
class Fd {
public:
    // -1 stands for "holds nothing". The constructor also accepts the -1 of a failed open, so
    // callers wrap first and test get() afterwards.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    // Leaves -1 in the source, so the descriptor is closed by one owner.
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // Swapping instead of closing hands the old descriptor to `other`, whose destructor closes it.
    // In open_folder's walk, `dir = std::move(next)` thus closes the parent when `next` leaves its
    // scope at the end of the round.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Gives up ownership without closing, for when something else, here a DIR stream, has taken
    // over the descriptor.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// On Linux this entry leads to the very file the descriptor has open. Reading the link tells the
// file's present path, and opening it gets the same file again without walking the original path.
std::string fd_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string io_error(std::string_view what, const stdfs::path& path, const std::error_code& error) {
    return "failed to " + std::string(what) + " " + path.string() + ": " + error.message();
}

// Opens the folder a checked path names, one part at a time from the root and never through a
// link. The checked path has every existing link resolved, so a link met on the way is one
// swapped in since the check; whatever then acts inside the opened folder acts where the check
// said. With `make`, missing folders are made on the way. Failures name `shown`, the command's
// own path, and `what` it was doing.
Result<Fd> open_folder(const stdfs::path& folder, const stdfs::path& shown, std::string_view what,
                       bool make = false) {
    // Captures errno when called, so it has to follow the failed call directly.
    const auto failed = [&] { return fail(io_error(what, shown, last_error())); };
    // O_PATH gives a handle that can serve as a starting point for openat and mkdirat without read
    // permission on the folder. The walk thus needs no more than search permission along the way.
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return failed();
    // relative_path drops the leading "/", which the first open stands for: "/srv/data/x" is
    // walked as "srv", "data", "x". For "/" itself the loop does not run and the root is returned.
    for (const auto& part : folder.relative_path()) {
        const std::string name = part.string();
        if (name.empty()) continue;  // a trailing separator
        // With O_PATH and O_NOFOLLOW together, a link does not make the open fail; the descriptor
        // refers to the link itself. That is why the type is looked at below.
        Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOENT && make) {
            // EEXIST is accepted because someone else may make the folder between the two calls.
            // The entry is then opened again without following links and passes the same type
            // checks as one that was there before. The mode 0777 is reduced by the process's
            // umask.
            if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return failed();
            next = Fd(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        if (next.get() < 0) return failed();
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return failed();
        if (S_ISLNK(info.st_mode)) return fail("forbidden path: " + shown.string());
        if (!S_ISDIR(info.st_mode)) {
            // fstat succeeded, so errno says nothing useful here; it is set by hand because
            // failed() builds its text from it.
            errno = ENOTDIR;
            return failed();
        }
        dir = std::move(next);
    }
    return dir;
}

// Opens a path that passed the scope check, inside its folder opened by the walk above. A link
// met as the last part is one that led nowhere at the check (a dangling link whose target a
// create would make outside) or one swapped in since: it is not followed. What was opened is
// checked once more.
Result<Fd> open_scoped(const FsScope& scope, const stdfs::path& checked, int flags,
                       mode_t mode = 0666) {
    // The last part is opened relative to its walked folder, never by the full path, since a
    // second walk by path could pass through a link swapped in meanwhile. The caller must pass a
    // path the scope has already resolved.
    auto forbidden = [&] { return fail("forbidden path: " + checked.string()); };
    auto dir = open_folder(checked.parent_path(), checked, "open");
    if (!dir) return std::move(dir).error();
    const std::string name = checked.filename().string();
    // `mode` counts only when the flags contain O_CREAT and a new file is made; the umask then
    // takes its bits away. O_CLOEXEC keeps the descriptor out of programs the process starts.
    Fd fd(::openat(dir->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        // ELOOP is how O_NOFOLLOW reports a link as the last part, so it becomes a refusal and not
        // an ordinary open error.
        if (errno == ELOOP) return forbidden();
        return fail("failed to open " + checked.string() + ": " + errno_text());
    }
    struct stat info {};
    // With O_PATH there is no ELOOP: the open succeeds on the link itself. The type is therefore
    // asked from the descriptor, and a link is refused here just as above.
    if ((flags & O_PATH) != 0 && ::fstat(fd.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return forbidden();
    }
    std::error_code error;
    // The kernel names the file behind the descriptor, and the scope judges that name instead of
    // the one asked for. When the link cannot be read, the open counts as forbidden.
    auto opened = stdfs::read_symlink(fd_link(fd.get()), error);
    if (error || !scope.check(opened.string())) return forbidden();
    return fd;
}

// Removes the entry `name` of the folder `dir` (a file, a link or an empty folder): 0 or the
// errno.
int remove_at(int dir, const std::string& name) {
    // Tries a plain unlink first, which takes files and links. Linux answers EISDIR for a folder,
    // and then the folder form is tried; a folder that is not empty comes back as ENOTEMPTY.
    if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// As remove_at, and a folder with everything below it. Each step is taken inside a folder
// already open and no link is followed, so a link swapped in below never leads outside.
int remove_tree_at(int dir, const std::string& name) {
    // Deletes children first, since a folder can be removed only once it is empty. Each level
    // keeps its listing open while it works below, so the depth of the tree decides how many
    // descriptors are open at once.
    if (::unlinkat(dir, name.c_str(), 0) == 0) return 0;
    if (errno != EISDIR) return errno;
    // The entry was a folder a moment ago but may have been replaced since: O_DIRECTORY and
    // O_NOFOLLOW make this open fail if it is now a file or a link.
    Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) return errno;
    DIR* listing = ::fdopendir(folder.get());
    if (!listing) return errno;
    // fdopendir has taken the descriptor over and closedir will close it. Without the release it
    // would be closed twice, and the second close could hit a descriptor opened by another thread.
    // On the failure path above, Fd still owns it.
    folder.release();
    // The names are gathered before anything is deleted, because what readdir returns is
    // unspecified for entries removed during the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(child);
    }
    int error = 0;
    for (const auto& child : names) {
        error = remove_tree_at(::dirfd(listing), child);
        if (error == ENOENT) error = 0;  // gone meanwhile
        // The first real error stops the work; what was deleted up to then stays deleted.
        if (error != 0) break;
    }
    ::closedir(listing);
    if (error != 0) return error;
    return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Loops because write may take less than it is offered: if 4 of 10 bytes go out, the view shrinks
// to the other 6 and the loop goes on. EINTR before any byte was written is retried. Empty data
// writes nothing and succeeds.
Result<void> write_fd(int fd, std::string_view data, const stdfs::path& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to write file " + path.string() + ": " + errno_text());
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Reads until read answers 0 and does not ask for the size first, so a file that grows meanwhile,
// or one that reports size 0 as those in /proc do, is still read to its end. The whole content is
// held in memory.
Result<Bytes> read_fd(int fd, const stdfs::path& path) {
    Bytes out;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("failed to read file " + path.string() + ": " + errno_text());
        if (n == 0) return out;
        out.insert(out.end(), chunk, chunk + n);
    }
}

// `path` must come from scoped_path; open_scoped supplies the walk and the second check.
Result<Bytes> read_all(const FsScope& scope, const stdfs::path& path) {
    auto fd = open_scoped(scope, path, O_RDONLY);
    if (!fd) return std::move(fd).error();
    return read_fd(fd->get(), path);
}

// Turns the page's options into open flags. Without options an existing file is emptied and a
// missing one is made.
Result<void> write_all(const FsScope& scope, const stdfs::path& path, std::string_view data,
                       const json& options) {
    const bool append = flag_option(options, "append");
    // `create` is on by default and only an explicit false turns it off; a missing key or a value
    // of another type leaves it on. flag_option cannot be used since it defaults to false.
    const bool create = !(options.is_object() && options.contains("create") &&
                          options["create"].is_boolean() && !options["create"].get<bool>());
    int flags = O_WRONLY | (append ? O_APPEND : O_TRUNC);
    mode_t mode = 0666;
    // An exclusive create makes a new file of ours or nothing: never an existing file, never
    // through a link.
    if (flag_option(options, "createNew")) {
        // createNew wins over `create`: with {"create": false, "createNew": true} a file is still
        // made. O_EXCL makes the open fail if the name exists, and mode 0600 keeps the new file to
        // its owner.
        flags |= O_CREAT | O_EXCL;
        mode = 0600;
    } else if (create) {
        flags |= O_CREAT;
    }
    auto fd = open_scoped(scope, path, flags, mode);
    if (!fd) {
        if (errno == EEXIST && (flags & O_EXCL) != 0) {
            return fail("failed to create file " + path.string() + ": it exists");
        }
        if (errno == ENOENT && !create) {
            return fail("failed to open file " + path.string() + ": it does not exist");
        }
        return std::move(fd).error();
    }
    return write_fd(fd->get(), data, path);
}

// The answer of commands that succeed with nothing to say.
Result<Payload> null_answer() { return Payload(json(nullptr)); }

// An open file or line reader the page holds by resource id. Its own lock: two calls on one
// id may run side by side as tasks.
struct FsResource {
    // Tells the two uses apart, so that an id from create is refused by the line reader and an id
    // from read_text_file_lines by write.
    enum class Kind { writer, lines } kind;
    std::mutex mutex;
    std::fstream file;  // opened on the descriptor's own link: the very file that was checked
    stdfs::path path;
    // Kept beside the stream because ftruncate needs a raw descriptor and std::fstream does not
    // give its own away.
    Fd fd;
};

// Looks up the resource a call names by `rid`. The shared pointer it returns keeps the resource
// alive until the handler ends, even if another call closes the id in between.
Result<std::shared_ptr<FsResource>> fs_resource(const Call& call, FsResource::Kind kind) {
    auto rid = call.args().i32("rid");
    if (!rid) return std::move(rid).error();
    // Ids are positive: 0 and negative numbers become a null pointer before the cast to unsigned,
    // and so end in the same "invalid" error as an unknown id.
    auto any = *rid > 0 ? core_of(call).resource(static_cast<std::uint32_t>(*rid)) : nullptr;
    auto resource = std::static_pointer_cast<FsResource>(any);
    if (!resource || resource->kind != kind) {
        return fail("resource id " + std::to_string(*rid) + " is invalid");
    }
    return resource;
}

// Converts a JSON array into a byte string: [72, 105] becomes "Hi". The whole array is refused at
// the first element that is not a whole number from 0 to 255, so 256, -1 and 1.5 all fail, and the
// caller has written nothing yet. `command` is there for the error text.
Result<std::string> byte_array(const json& data, std::string_view command) {
    if (!data.is_array()) return fail(std::string(command) + " expects data as an array of bytes");
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& element : data) {
        if (!element.is_number_integer() || element.get<std::int64_t>() < 0 ||
            element.get<std::int64_t>() > 255) {
            return fail(std::string(command) + " expects data as an array of bytes");
        }
        bytes.push_back(static_cast<char>(element.get<std::int64_t>()));
    }
    return bytes;
}

// The commands that work on files kept open between calls. create and read_text_file_lines answer
// an id; write, ftruncate and read_text_file_lines_next take it back as `rid`.
void add_fs_resource_commands(std::vector<PluginCommand>& c) {
    c.push_back({"create", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        // Read and write access are both asked for because the stream below is opened for both. An
        // existing file is emptied at this point.
        auto fd = open_scoped(core_of(call).fs_scope(), *path, O_RDWR | O_CREAT | O_TRUNC);
        if (!fd) return std::move(fd).error();
        auto resource = std::make_shared<FsResource>();
        resource->kind = FsResource::Kind::writer;
        resource->path = *path;
        resource->fd = std::move(*fd);
        // Opening the descriptor's link instead of the path makes the stream use the file that
        // passed the check. in | out without trunc makes no new file, so creating is left to
        // open_scoped.
        resource->file.open(fd_link(resource->fd.get()), std::ios::binary | std::ios::in | std::ios::out);
        if (!resource->file) return fail("failed to create file " + path->string() + ": " + errno_text());
        // Registered last: a failure above returns before the core knows the resource, and its
        // file is then closed when the pointer goes.
        return Payload(json(core_of(call).add_resource(resource)));
    }});
    c.push_back({"write", Runs::task, [](Call& call) -> Result<Payload> {
        auto resource = fs_resource(call, FsResource::Kind::writer);
        if (!resource) return std::move(resource).error();
        auto data = call.args().value("data");
        if (!data) return std::move(data).error();
        auto bytes = byte_array(*data, "write");
        if (!bytes) return std::move(bytes).error();
        // Taken after the arguments were converted, so a large array does not hold up another call
        // on the same id.
        std::lock_guard lock((*resource)->mutex);
        auto& file = (*resource)->file;
        file.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        // Flushing in the same call lets a full disk show up as this write's error and puts the
        // bytes in the file before a later ftruncate. The stream's error state is not cleared, so
        // after one failure later writes to the id fail too.
        file.flush();
        if (!file) return fail("failed to write file " + (*resource)->path.string() + ": " + errno_text());
        return Payload(json(bytes->size()));
    }});
    c.push_back({"ftruncate", Runs::task, [](Call& call) -> Result<Payload> {
        auto resource = fs_resource(call, FsResource::Kind::writer);
        if (!resource) return std::move(resource).error();
        auto len = call.args().optional_u32("len");
        if (!len) return std::move(len).error();
        std::lock_guard lock((*resource)->mutex);
        (*resource)->file.flush();
        // A missing `len` means 0 and empties the file; a length beyond the end extends it with
        // zero bytes. The flush above comes first so that buffered text is not written after the
        // cut. The call moves no file position, so the stream goes on writing at its own offset.
        if (::ftruncate((*resource)->fd.get(), static_cast<off_t>(len->value_or(0))) != 0) {
            return fail("failed to truncate " + (*resource)->path.string() + ": " + errno_text());
        }
        return null_answer();
    }});
    c.push_back({"read_text_file_lines", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto fd = open_scoped(core_of(call).fs_scope(), *path, O_RDONLY);
        if (!fd) return std::move(fd).error();
        auto resource = std::make_shared<FsResource>();
        // The same set-up as create, for reading only. Nothing is read yet; each later call takes
        // one line, so a large file is not held in memory.
        resource->kind = FsResource::Kind::lines;
        resource->path = *path;
        resource->fd = std::move(*fd);
        resource->file.open(fd_link(resource->fd.get()), std::ios::binary | std::ios::in);
        if (!resource->file) return fail("failed to open file " + path->string() + ": " + errno_text());
        return Payload(json(core_of(call).add_resource(resource)));
    }});
    // The next line without its line ending, or null at the end (the reader is then closed).
    c.push_back({"read_text_file_lines_next", Runs::task, [](Call& call) -> Result<Payload> {
        auto resource = fs_resource(call, FsResource::Kind::lines);
        if (!resource) return std::move(resource).error();
        std::string line;
        bool got = false;
        {
            std::lock_guard lock((*resource)->mutex);
            // getline fails only when it gets no character at all, so a last line without a
            // newline is still delivered: "a\r\nb" gives "a", then "b", then null. The lock covers
            // just this read, which moves the shared position.
            got = static_cast<bool>(std::getline((*resource)->file, line));
        }
        if (!got) {
            // The id can be used unchecked since fs_resource read the same argument successfully
            // above. After this close, a further call with the id gets the "invalid" error and not
            // another null.
            auto rid = call.args().i32("rid");
            core_of(call).close_resource(static_cast<std::uint32_t>(*rid));
            return Payload(json(nullptr));
        }
        // The file is opened as binary and getline removes just the "\n", so the "\r" of a Windows
        // line ending is still there. One is taken off; an empty line has no back() to look at.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // nlohmann throws when it writes out a string that is not valid UTF-8, and a file may hold
        // any bytes, so the line is converted first.
        return Payload(json(records::utf8_lossy(line)));
    }});
}

// The handlers share one order: scoped_path or scoped_entry first, then the other arguments, then
// the open. They run as tasks because disk work may block, and the calling thread should not wait
// for it.
Plugin fs_plugin() {
    Plugin plugin{.name = "fs", .commands = {}, .setup = {}};
    auto& c = plugin.commands;
    c.push_back({"read_file", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto bytes = read_all(core_of(call).fs_scope(), *path);
        if (!bytes) return std::move(bytes).error();
        // The bytes go out as the Bytes form of the payload, not as a JSON array.
        return Payload(std::move(*bytes));
    }});
    c.push_back({"read_text_file", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto bytes = read_all(core_of(call).fs_scope(), *path);
        if (!bytes) return std::move(bytes).error();
        return Payload(std::move(*bytes));  // the bridge decodes it as UTF-8
    }});
    c.push_back({"write_text_file", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto data = call.args().text("data");
        if (!data) return std::move(data).error();
        // `data` was read before this call, so a missing argument is reported before the file is
        // opened and emptied.
        auto done = write_all(core_of(call).fs_scope(), *path, *data, options_of(call));
        if (!done) return std::move(done).error();
        return null_answer();
    }});
    c.push_back({"write_file", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto data = call.args().value("data");
        if (!data) return std::move(data).error();
        // Converted in full before the file is opened, so a bad element leaves the existing
        // content alone.
        auto bytes = byte_array(*data, "write_file");
        if (!bytes) return std::move(bytes).error();
        auto done = write_all(core_of(call).fs_scope(), *path, *bytes, options_of(call));
        if (!done) return std::move(done).error();
        return null_answer();
    }});
    // Two kinds of "no": a path outside the scope is an error, while a path inside it that cannot
    // be opened answers false. O_PATH asks for no read permission, so an unreadable file still
    // counts as existing.
    c.push_back({"exists", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        // A link that leads nowhere is no file of the scope.
        return Payload(json(static_cast<bool>(open_scoped(core_of(call).fs_scope(), *path, O_PATH))));
    }});
    // mkdir, remove and rename act inside the folders the walk opened, never by path again.
    c.push_back({"mkdir", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        stdfs::path folder = *path;
        if (!folder.has_filename()) folder = folder.parent_path();  // "dir/" names "dir"
        if (flag_option(options_of(call), "recursive")) {
            // The walk makes the missing folders, the last one included, and accepts those already
            // there. A recursive mkdir of an existing folder therefore succeeds, while the plain
            // form below reports that it exists.
            auto made = open_folder(folder, *path, "create directory", true);
            if (!made) return std::move(made).error();
            return null_answer();
        }
        // Without `recursive` the parent has to exist: the walk ends with an error at the first
        // missing part.
        auto parent = open_folder(folder.parent_path(), *path, "create directory");
        if (!parent) return std::move(parent).error();
        if (::mkdirat(parent->get(), folder.filename().c_str(), 0777) != 0) {
            if (errno == EEXIST)
                return fail("failed to create directory " + path->string() + ": it exists");
            return fail(io_error("create directory", *path, last_error()));
        }
        return null_answer();
    }});
    c.push_back({"read_dir", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto fd = open_scoped(core_of(call).fs_scope(), *path, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::move(fd).error();
        DIR* dir = ::fdopendir(fd->get());
        if (!dir) return fail("failed to read directory " + path->string() + ": " + errno_text());
        // The listing owns the descriptor from here on and closedir closes it.
        fd->release();
        json out = json::array();
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat info {};
            // Describes the entry itself without following a link. If it vanished since it was
            // listed, it still appears by name, with all three flags false.
            const bool known = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
            const bool link = known && S_ISLNK(info.st_mode);
            struct stat target = info;
            // For a link, the folder and file flags describe its target: a link to a folder gives
            // isDirectory and isSymlink both true. When the target cannot be reached, the cleared
            // struct makes both type flags false and leaves isSymlink true.
            if (link && ::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) target = {};
            out.push_back({{"name", name},
                           {"isDirectory", known && S_ISDIR(target.st_mode)},
                           {"isFile", known && S_ISREG(target.st_mode)},
                           {"isSymlink", link}});
        }
        ::closedir(dir);
        return Payload(std::move(out));
    }});
    c.push_back({"remove", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_entry(call, "path");
        if (!path) return std::move(path).error();
        // The parent is opened and the entry removed by name inside it, because a descriptor of
        // the entry itself cannot be used to delete it.
        auto parent = open_folder(path->parent_path(), *path, "remove");
        if (!parent) return std::move(parent).error();
        const std::string name = path->filename().string();
        const bool recursive = flag_option(options_of(call), "recursive");
        const int error =
            recursive ? remove_tree_at(parent->get(), name) : remove_at(parent->get(), name);
        if (error == ENOENT) {
            // A recursive remove asks that nothing be left, so a missing entry counts as done; the
            // plain form reports it.
            if (recursive) return null_answer();
            return fail("failed to remove " + path->string() + ": it does not exist");
        }
        if (error != 0) return fail(io_error("remove", *path, {error, std::generic_category()}));
        return null_answer();
    }});
    c.push_back({"rename", Runs::task, [](Call& call) -> Result<Payload> {
        // Both ends have a key and a base directory option of their own, and both must pass the
        // scope before either folder is opened.
        auto from = scoped_entry(call, "oldPath", "oldPathBaseDir");
        if (!from) return std::move(from).error();
        auto to = scoped_entry(call, "newPath", "newPathBaseDir");
        if (!to) return std::move(to).error();
        auto from_dir = open_folder(from->parent_path(), *from, "rename");
        if (!from_dir) return std::move(from_dir).error();
        auto to_dir = open_folder(to->parent_path(), *from, "rename");
        if (!to_dir) return std::move(to_dir).error();
        // renameat replaces an existing file at the new name in one step. It does not copy, so a
        // move to another file system fails with EXDEV and reaches the page as an error.
        if (::renameat(from_dir->get(), from->filename().c_str(), to_dir->get(),
                       to->filename().c_str()) != 0) {
            return fail(io_error("rename", *from, last_error()));
        }
        return null_answer();
    }});
    c.push_back({"copy_file", Runs::task, [](Call& call) -> Result<Payload> {
        auto from = scoped_path(call, "fromPath", "fromPathBaseDir");
        if (!from) return std::move(from).error();
        auto to = scoped_path(call, "toPath", "toPathBaseDir");
        if (!to) return std::move(to).error();
        const FsScope& scope = core_of(call).fs_scope();
        auto in = open_scoped(scope, *from, O_RDONLY);
        if (!in) return std::move(in).error();
        struct stat info {};
        // Asked from the open descriptor, so the answer is about the file that will be read.
        // Folders and devices are refused here, before the target is touched.
        if (::fstat(in->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return fail("failed to copy " + from->string() + ": not a file");
        }
        // The source is read whole before the target is opened, because that open empties the
        // target: a failed read leaves the target as it was, and copying a file onto itself keeps
        // its content. The price is memory for the whole file.
        auto bytes = read_fd(in->get(), *from);
        if (!bytes) return std::move(bytes).error();
        // A new target gets the source's permission bits, less the umask: 0755 under umask 022
        // stays 0755, and 0666 becomes 0644. A target that already exists keeps its own mode.
        auto out = open_scoped(scope, *to, O_WRONLY | O_CREAT | O_TRUNC, info.st_mode & 0777);
        if (!out) return std::move(out).error();
        auto done = write_fd(out->get(), std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *to);
        if (!done) return std::move(done).error();
        return null_answer();
    }});
    c.push_back({"truncate", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = scoped_path(call, "path");
        if (!path) return std::move(path).error();
        auto len = call.args().optional_u32("len");
        if (!len) return std::move(len).error();
        auto fd = open_scoped(core_of(call).fs_scope(), *path, O_WRONLY);
        if (!fd) return std::move(fd).error();
        // As with the open-file form, a missing `len` empties the file and a longer one fills up
        // with zero bytes.
        if (::ftruncate(fd->get(), static_cast<off_t>(len->value_or(0))) != 0) {
            return fail("failed to truncate " + path->string() + ": " + errno_text());
        }
        return null_answer();
    }});
    // Adds to the same list, so the page sees these commands under the "fs" name too.
    add_fs_resource_commands(c);
    return plugin;
}

Plugin resources_plugin() {
    Plugin plugin{.name = "resources", .commands = {}, .setup = {}};
    plugin.commands.push_back({"close", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto rid = call.args().i32("rid");
        if (!rid) return std::move(rid).error();
        // An id that is not positive is refused before the cast to unsigned. The core's false
        // answer becomes the same error, so the page learns that its id was unknown.
        if (*rid <= 0 || !core_of(call).close_resource(static_cast<std::uint32_t>(*rid))) {
            return fail("resource id " + std::to_string(*rid) + " is invalid");
        }
        return null_answer();
    }});
    return plugin;
}

// ---- dialog -------------------------------------------------------------------------------

FileDialogOptions dialog_options(const Call& call) {
    // Lenient by design of its reads: a missing member or one of the wrong type is skipped and its
    // field keeps the default, so a dialog opens even with odd options.
    FileDialogOptions out;
    auto read = [&](std::string_view key) {
        auto value = call.args().value(key);
        return value ? std::move(*value) : json(nullptr);
    };
    if (auto title = read("title"); title.is_string()) out.title = title.get<std::string>();
    if (auto filters = read("filters"); filters.is_array()) {
        for (const auto& filter : filters) {
            if (!filter.is_object()) continue;
            DialogFilter entry;
            // A filter object is kept even when its name or extensions are missing; items that are
            // no object are dropped.
            if (filter.contains("name") && filter["name"].is_string()) entry.name = filter["name"].get<std::string>();
            if (filter.contains("extensions") && filter["extensions"].is_array()) {
                for (const auto& ext : filter["extensions"]) {
                    if (ext.is_string()) entry.extensions.push_back(ext.get<std::string>());
                }
            }
            out.filters.push_back(std::move(entry));
        }
    }
    if (auto path = read("defaultPath"); path.is_string()) {
        stdfs::path given(path.get<std::string>());
        std::error_code error;
        // An existing folder opens as the start folder. Otherwise the path is split:
        // "/srv/out/a.txt" gives the folder "/srv/out" and the file name "a.txt", and a bare
        // "a.txt" gives just the name. The error_code overload makes a missing path count as "no
        // folder" instead of throwing.
        if (stdfs::is_directory(given, error)) {
            out.directory = given.string();
        } else {
            if (given.has_parent_path()) out.directory = given.parent_path().string();
            if (given.has_filename()) out.file_name = given.filename().string();
        }
    }
    return out;
}

// Both commands run as tasks, since they wait until the user has chosen and would otherwise hold
// the calling thread. A closed dialog without a choice answers null, not an error.
Plugin dialog_plugin() {
    Plugin plugin{.name = "dialog", .commands = {}, .setup = {}};
    plugin.commands.push_back({"open", Runs::task, [](Call& call) -> Result<Payload> {
        auto options = dialog_options(call);
        auto directory = call.args().value("directory");
        auto multiple = call.args().value("multiple");
        const bool folder = directory && directory->is_boolean() && directory->get<bool>();
        const bool many = multiple && multiple->is_boolean() && multiple->get<bool>();
        auto window = call.window();
        // Points into the local `window`, which has to live until the dialog call below returns. A
        // call without a window passes null.
        const Window* parent = window ? &*window : nullptr;
        auto picked = folder ? call.app().dialogs().pick_folder(options, parent)
                             : call.app().dialogs().pick_file(options, parent);
        if (!picked) return Payload(json(nullptr));
        // The scope is widened before the answer leaves, so that the page's next fs call on the
        // picked path already finds it allowed. A picked folder and a picked file are granted
        // through different calls.
        if (folder) {
            core_of(call).fs_scope().allow_folder(*picked);
        } else {
            core_of(call).fs_scope().allow_file(*picked);
        }
        if (many) return Payload(json::array({*picked}));
        return Payload(json(*picked));
    }});
    plugin.commands.push_back({"save", Runs::task, [](Call& call) -> Result<Payload> {
        auto options = dialog_options(call);
        auto window = call.window();
        const Window* parent = window ? &*window : nullptr;
        auto picked = call.app().dialogs().save_file(options, parent);
        if (!picked) return Payload(json(nullptr));
        // The chosen file may not exist yet; allowing its path now lets a following write create
        // it.
        core_of(call).fs_scope().allow_file(*picked);
        return Payload(json(*picked));
    }});
    return plugin;
}

// ---- http, shell, deep link -----------------------------------------------------------------

Plugin http_plugin() {
    Plugin plugin{.name = "http", .commands = {}, .setup = {}};
    // The scope allows no address: every request is refused before anything leaves the process.
    plugin.commands.push_back({"fetch", Runs::at_once, [](Call& call) -> Result<Payload> {
        auto config = call.args().value("clientConfig");
        if (!config) return std::move(config).error();
        std::string url;
        // The address is read just to name it in the refusal; a config without a text url gets its
        // own error.
        if (config->is_object() && config->contains("url") && (*config)["url"].is_string()) {
            url = (*config)["url"].get<std::string>();
        } else {
            return fail("fetch needs clientConfig.url");
        }
        return fail("url not allowed on the configured scope: " + url);
    }});
    for (const char* name : {"fetch_cancel", "fetch_send", "fetch_read_body"}) {
        plugin.commands.push_back({name, Runs::at_once, [](Call& call) -> Result<Payload> {
            auto rid = call.args().value("rid");
            if (!rid) return std::move(rid).error();
            // These commands follow up on a fetch, and no fetch hands out an id, so the answer is
            // an error for every id. A rid that is not a number shows as "?".
            return fail("no fetch request has id " + (rid->is_number() ? std::to_string(rid->get<std::int64_t>()) : std::string("?")));
        }});
    }
    return plugin;
}

Plugin shell_plugin() {
    Plugin plugin{.name = "shell", .commands = {}, .setup = {}};
    plugin.commands.push_back({"open", Runs::task, [](Call& call) -> Result<Payload> {
        auto path = call.args().text("path");
        if (!path) return std::move(path).error();
        auto with = call.args().optional_text("with");
        if (!with) return std::move(with).error();
        // Tests whether `with` was given, not what it says; leaving it out is the one accepted
        // form.
        if (*with) return fail("opening with a chosen program is not allowed");
        auto done = call.app().open_external(*path);
        if (!done) return std::move(done).error();
        return null_answer();
    }});
    return plugin;
}

}  // namespace

// Builds a new set on each call. dialog, fs, http, shell and deep-link are not in it; they come
// through the functions in `plugins` below.
std::vector<Plugin> core_plugins() {
    std::vector<Plugin> out;
    out.push_back(app_plugin());
    out.push_back(event_plugin());
    out.push_back(window_plugin());
    out.push_back(webview_plugin());
    out.push_back(path_plugin());
    out.push_back(resources_plugin());
    return out;
}

namespace plugins {

Plugin shell() { return shell_plugin(); }
Plugin dialog() { return dialog_plugin(); }
Plugin fs() { return fs_plugin(); }
Plugin http() { return http_plugin(); }
// Passing an explicitly typed empty vector picks the other overload; get_current then answers
// null.
Plugin deep_link() { return deep_link(std::vector<std::string>{}); }

Plugin deep_link(std::vector<std::string> current) {
    Plugin plugin{.name = "deep-link", .commands = {}, .setup = {}};
    // The handler keeps its own copy of the links, so the answer stays the same for as long as the
    // plugin lives. An empty list is sent as null and not as [].
    plugin.commands.push_back({"get_current", Runs::at_once, [current](Call&) -> Result<Payload> {
        if (current.empty()) return Payload(json(nullptr));
        return Payload(json(current));
    }});
    return plugin;
}

}  // namespace plugins
}  // namespace velto::fw
