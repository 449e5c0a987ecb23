#pragma once
// The headless back end: the same builder, state, command handler, plugins and events with no
// window system. `run()` turns the calling thread into the UI thread; calls arrive through
// `invoke` from any thread, emitted events go to the event sink in order, dialogs answer from a
// script. Windows are plain records that keep their state (maximized, focused, ...).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/detail/backend.hpp"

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

class HeadlessBackend final : public Backend {
public:
    static std::shared_ptr<HeadlessBackend> create(HeadlessOptions options = {});
    explicit HeadlessBackend(HeadlessOptions options);
    ~HeadlessBackend() override;

    // A page call from `window_label` showing content of `origin` (content_origin for the
    // application's own). Thread-safe; `on_answer` runs once, on whichever thread answers.
    void invoke(std::string command, Payload payload, std::string window_label, std::string origin,
                Responder on_answer);
    // The same with the whole request (its headers too); the webview is the window's.
    void invoke(InvokeRequest request, Responder on_answer);
    // The same, waiting for the answer. Never call it on the UI thread.
    Reply invoke_wait(std::string command, Payload payload, std::string window_label = "main",
                      std::string origin = std::string(content_origin));

    void set_event_sink(EventSink sink);
    // Appends to the dialog script. A dialog with an empty script, or whose next answer is of
    // another kind, answers cancel (false for a message).
    void script_dialog(DialogAnswer answer);
    std::vector<DialogRequest> dialog_requests() const;
    // Blocks until the loop is running (or has ended); true when it runs.
    bool wait_until_running(std::chrono::milliseconds timeout) const;
    std::vector<std::string> opened_externally() const;

    // Backend
    int run(std::function<void()> started) override;
    void post_to_ui(std::function<void()> task) override;
    void exit(int code) override;
    Result<void> create_window(const WindowSettings& settings) override;
    Result<void> window_action(std::string_view label, WindowAction action) override;
    Result<WindowState> window_state(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    void deliver_event(const Event& event) override;
    Dialogs& dialogs() override;
    Result<void> open_external(std::string_view target) override;

private:
    class ScriptedDialogs;
    struct HeadlessWindow {
        std::string label;
        WindowState state;
    };
    HeadlessWindow* find(std::string_view label);

    EventSink m_sink;
    const bool m_hold_ui_until_answered;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;
    bool m_ended = false;
    std::optional<int> m_exit_code;
    std::vector<HeadlessWindow> m_windows;  // UI thread only
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::vector<std::string> m_opened;
};

}  // namespace velto::fw::headless
