#pragma once
// The headless back end: the same builder, state, command handler, plugins and events with no
// window system. `run()` turns the calling thread into the UI thread; calls arrive through
// `invoke` from any thread, emitted events go to the event sink in order, dialogs answer from a
// script. Windows are plain records that keep their state (maximized, focused, ...).
//
// Its host (velto-headless, a test) holds it by a HeadlessBackend and builds the application on
// `backend()`; the back end itself stays the framework's own.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "framework/invoke.hpp"
#include "records/result.hpp"

namespace velto::fw {
class Backend;
struct Event;        // event.hpp
struct WindowState;  // window.hpp
}  // namespace velto::fw

namespace velto::fw::headless {

// One scripted dialog answer, used by the next dialog in order.
struct DialogAnswer {
    enum class Kind { file, files, folder, save_path, cancel, message };
    Kind kind = Kind::cancel;
    std::string path;
    bool confirmed = false;
    std::vector<std::string> paths{};  // files: the multiple pick's answer

    static DialogAnswer file(std::string path) { return picked(Kind::file, std::move(path)); }
    static DialogAnswer files(std::vector<std::string> paths) {
        return {.kind = Kind::files, .path = {}, .confirmed = true, .paths = std::move(paths)};
    }
    static DialogAnswer folder(std::string path) { return picked(Kind::folder, std::move(path)); }
    static DialogAnswer save_path(std::string path) {
        return picked(Kind::save_path, std::move(path));
    }
    static DialogAnswer cancel() {
        return {.kind = Kind::cancel, .path = {}, .confirmed = false, .paths = {}};
    }
    static DialogAnswer message(bool confirmed) {
        return {.kind = Kind::message, .path = {}, .confirmed = confirmed, .paths = {}};
    }

private:
    static DialogAnswer picked(Kind kind, std::string path) {
        return {.kind = kind, .path = std::move(path), .confirmed = true, .paths = {}};
    }
};

// A dialog the application asked for, as recorded.
struct DialogRequest {
    DialogAnswer::Kind kind;  // file, files, folder, save_path or message
    std::string title;
    std::string message;                // message dialogs
    std::optional<std::string> parent;  // the parent window's label
};

// Called on the UI thread for every event, in emission order.
using EventSink = std::function<void(const Event& event)>;

struct HeadlessOptions {
    EventSink on_event;
    // For tests of ordering: after starting each call the UI thread waits (at most 30 s) until
    // the command's `on_answer` has returned, so that the events the command emitted are all
    // still queued then. A command that needs the UI thread meanwhile waits out the bound.
    bool hold_ui_until_answered = false;
};

// The headless back end as its host drives it. Copies share one back end; every member but
// `window_state` is thread-safe.
class HeadlessBackend {
public:
    static HeadlessBackend create(HeadlessOptions options = {});

    // The back end to build the application on (Builder::build), opaque outside the framework.
    std::shared_ptr<Backend> backend() const;

    // A page call from `window_label` showing content of `origin` (content_origin for the
    // application's own). `on_answer` runs once, on whichever thread answers.
    void invoke(std::string command, Payload payload, std::string window_label, std::string origin,
                Responder on_answer) const;
    // The same with the whole request (its headers too); the webview is the window's.
    void invoke(InvokeRequest request, Responder on_answer) const;
    // The same, waiting for the answer. Never call it on the UI thread.
    Reply invoke_wait(std::string command, Payload payload, std::string window_label = "main",
                      std::string origin = std::string(content_origin)) const;

    void set_event_sink(EventSink sink) const;
    // Appends to the dialog script. A dialog with an empty script, or whose next answer is of
    // another kind, answers cancel (false for a message).
    void script_dialog(DialogAnswer answer) const;
    std::vector<DialogRequest> dialog_requests() const;
    // Blocks until the loop is running (or has ended); true when it runs.
    bool wait_until_running(std::chrono::milliseconds timeout) const;
    // The targets opened (links and paths), oldest first: only the latest ones are kept, at
    // most opened_kept of them and opened_kept_bytes together, the newest whatever its size.
    std::vector<std::string> opened_externally() const;
    static constexpr std::size_t opened_kept = 16;
    static constexpr std::size_t opened_kept_bytes = std::size_t{16} << 20;

    // Runs `task` on the UI thread later, in posting order; after the loop ended it is
    // destroyed without running.
    void post_to_ui(std::function<void()> task) const;
    // Ends the loop: the application's run() answers `code`.
    void exit(int code) const;
    // On the UI thread only: the window's state, or an error text for an unknown label.
    Result<WindowState> window_state(std::string_view label) const;

private:
    class Loop;  // the back end itself (headless.cpp)
    explicit HeadlessBackend(std::shared_ptr<Loop> loop);

    std::shared_ptr<Loop> m_loop;
};

}  // namespace velto::fw::headless
