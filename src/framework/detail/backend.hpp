#pragma once
// The back-end interface: what a window system (GTK + WebKitGTK, or the headless one) does for
// the framework, and the little it asks of the application it runs (`BackendHost`). The
// framework core, which owns the back end, does everything else: the event queue, access
// decisions, command and plugin routing and the serving rule.
//
// Threads: `run` is called on the main thread and becomes the UI thread. `post_to_ui`, `exit`,
// `dialogs` and `open_external` may be called from any thread. Every other virtual is called by
// the core on the UI thread only (the core posts and waits when a worker asks).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/context.hpp"
#include "framework/dialog_service.hpp"
#include "framework/event.hpp"
#include "framework/invoke.hpp"
#include "framework/window.hpp"

namespace velto::fw {

// The scheme page calls arrive on.
inline constexpr std::string_view ipc_scheme = "ipc";
// Emitted by the back end to a window whenever its size changes: {width, height}.
inline constexpr std::string_view window_resized_event = "velto://resize";
// The name of the bridge object on the page's window.
inline constexpr std::string_view bridge_global = "__VELTO_IPC__";

enum class WindowAction {
    minimize,
    maximize,
    unmaximize,
    toggle_maximize,
    close,  // a close request, as the title bar's close button sends
    show,
    set_focus,
    start_dragging,  // begins a move with the pointer button held
    set_always_on_top,
    unset_always_on_top,
};

// What a back end asks of the application it runs. The back end calls it on the UI thread and
// from inside `run` only, which the host outlives.
class BackendHost {
public:
    virtual ~BackendHost() = default;

    // A call from a page: runs on the UI thread (the back end posts it there). The access
    // decision, routing and "Command {} not found" happen inside; `responder` gets the answer.
    virtual void dispatch(InvokeRequest request, Responder responder) = 0;
    // The application-content protocol: the serving rule over the context's asset table.
    virtual std::optional<ServedAsset> serve(std::string_view request_path) const = 0;
    // The Content-Security-Policy header for an HTML answer of `served`: the configured policy
    // with the asset table's script hashes in its script-src; nothing when none is configured.
    virtual std::optional<std::string> content_policy(const ServedAsset& served) const = 0;
    // For a back end's own events (window resized): queued like every other event.
    virtual void emit_to_window(std::string_view label, std::string_view event, json payload) = 0;
    // The context the application was built with: the windows' icon, the profile's folders.
    virtual const AppContext& context() const = 0;
};

class Backend : public std::enable_shared_from_this<Backend> {
public:
    Backend() = default;
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Runs the event loop on the calling thread for `host`. `started` is the loop's first work,
    // on the UI thread (it creates the windows and runs the set-up step). Answers the exit code:
    // the code given to `exit`, or 0 when the last window closed.
    virtual int run(BackendHost& host, std::function<void()> started) = 0;
    // Runs `task` on the UI thread later, in posting order. After the loop ended the task is
    // destroyed without running.
    virtual void post_to_ui(std::function<void()> task) = 0;
    virtual void exit(int code) = 0;

    virtual Result<void> create_window(const WindowSettings& settings) = 0;
    // An unknown or closed label answers an error text.
    virtual Result<void> window_action(std::string_view label, WindowAction action) = 0;
    virtual Result<WindowState> window_state(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    virtual std::vector<Monitor> monitors() { return {}; }
    virtual std::optional<Monitor> current_monitor(std::string_view /*label*/) { return {}; }
    virtual std::optional<PhysicalPosition> cursor_position() { return {}; }

    // Hands an event to the page of every window (or the target window): the GTK back end
    // runs `event_script(event)` in each webview.
    virtual void deliver_event(const Event& event) = 0;
    // The events the core had queued, in order: a back end may hand them over in one go.
    virtual void deliver_events(const std::deque<Event>& events) {
        for (const auto& event : events)
            deliver_event(event);
    }

    // Blocking dialogs, modal to the given window; never called on the UI thread.
    virtual Dialogs& dialogs() = 0;
    // Opens an already allowed URL or path with the system's handler.
    virtual Result<void> open_external(std::string_view target) = 0;
};

// The page-side bridge, as the script a back end runs at document start in every page:
// `transport` is a JavaScript function expression
//   (command, payload, meta) => Promise<{ ok: boolean, body: any | ArrayBuffer }>
// where payload is a JSON-ready value or a Uint8Array, meta is { windowLabel }, and body is
// the parsed JSON answer, or an ArrayBuffer for a bytes answer; on failure body is the error
// value. The script defines `window.__VELTO_IPC__` and nothing else on window.
std::string bridge_script(std::string_view transport, std::string_view window_label);
// The script that hands `event` to the page's listeners.
std::string event_script(const Event& event);
// One script that hands the events to the page's listeners in order, as `event_script` for each
// would; the events aimed at another window than `window_label` are left out.
std::string events_script(const std::deque<Event>& events, std::string_view window_label);

}  // namespace velto::fw
