/*
 * Simulates the UI back end in memory. Work from any thread enters one queue, which run() drains
 * task by task on the thread that called it; window calls edit records, dialogs take answers from
 * a script and events go to a sink. HeadlessBackend only forwards to the shared Loop. A Loop goes
 * one way, from waiting to running to ended, and m_mutex guards that state with the queue, the
 * sink, the exit code and the opened targets. The window list has no lock and relies on being used
 * on the UI thread alone.
 */
#include "framework/headless/headless.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "framework/detail/backend.hpp"
#include "framework/event.hpp"
#include "framework/log.hpp"
#include "framework/window.hpp"

namespace velto::fw::headless {
// Named rather than anonymous: the Loop, declared in the header, holds them.
namespace loop_parts {

// Answers at once instead of showing anything: each dialog method goes through next(), which
// records the request and takes one script entry. It has its own mutex because a test may push and
// read while the UI thread asks.
class ScriptedDialogs final : public Dialogs {
public:
    void push(DialogAnswer answer) {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(answer));
    }

    std::vector<DialogRequest> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    std::optional<std::string> pick_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return pick(DialogAnswer::Kind::file, options.title, parent);
    }
    std::optional<std::vector<std::string>> pick_files(const FileDialogOptions& options,
                                                       const Window* parent) override {
        auto answer = next(DialogAnswer::Kind::files, options.title, {}, parent);
        // A multiple pick of nothing is no pick.
        if (!answer || answer->paths.empty())
            return std::nullopt;
        return std::move(answer->paths);
    }
    std::optional<std::string> pick_folder(const FileDialogOptions& options,
                                           const Window* parent) override {
        return pick(DialogAnswer::Kind::folder, options.title, parent);
    }
    std::optional<std::string> save_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return pick(DialogAnswer::Kind::save_path, options.title, parent);
    }
    bool message(const MessageDialogOptions& options, const Window* parent) override {
        auto answer = next(DialogAnswer::Kind::message, options.title, options.message, parent);
        return answer && answer->confirmed;
    }

private:
    std::optional<DialogAnswer> next(DialogAnswer::Kind kind, const std::string& title,
                                     const std::string& message, const Window* parent) {
        std::lock_guard lock(m_mutex);
        // Recorded before the script is consulted, so a dialog without an answer shows up too. The
        // parent is kept as a copy of its label, which stays valid after the window closes.
        m_requests.push_back(DialogRequest{
            .kind = kind,
            .title = title,
            .message = message,
            .parent = parent ? std::optional<std::string>(parent->label()) : std::nullopt});
        if (m_script.empty()) {
            framework_log().warn("headless: a dialog was asked for with no scripted answer");
            return std::nullopt;
        }
        // The entry is used up even when its kind turns out wrong: with folder "/x" then file "/a"
        // scripted, a first pick_file() is cancelled and a second one gets "/a".
        DialogAnswer answer = std::move(m_script.front());
        m_script.pop_front();
        // Cancel fits every kind of dialog, so it is settled before the kinds are compared and
        // gives no warning.
        if (answer.kind == DialogAnswer::Kind::cancel)
            return std::nullopt;
        if (answer.kind != kind) {
            framework_log().warn(
                "headless: the scripted dialog answer is for another kind of dialog");
            return std::nullopt;
        }
        return answer;
    }

    std::optional<std::string> pick(DialogAnswer::Kind kind, const std::string& title,
                                    const Window* parent) {
        auto answer = next(kind, title, {}, parent);
        if (!answer)
            return std::nullopt;
        // An empty path still counts as a pick here, while pick_files() turns an empty list into a
        // cancel.
        return answer->path;
    }

    mutable std::mutex m_mutex;
    std::deque<DialogAnswer> m_script;
    std::vector<DialogRequest> m_requests;
};

// The UI thread's wait for one command's answer (the test switch).
struct AnswerGate {
    std::mutex mutex;
    std::condition_variable opened;
    // Remembers an answer that came before the wait began; a notification alone would be lost
    // then.
    bool open = false;
};

}  // namespace loop_parts

using loop_parts::AnswerGate;
using loop_parts::ScriptedDialogs;

// The back end itself: the UI thread's queue, the windows as records, the dialog script.
class HeadlessBackend::Loop final : public Backend {
public:
    explicit Loop(HeadlessOptions options);

    void invoke(InvokeRequest request, Responder on_answer);
    void set_event_sink(EventSink sink);
    void script_dialog(DialogAnswer answer);
    std::vector<DialogRequest> dialog_requests() const;
    bool wait_until_running(std::chrono::milliseconds timeout) const;
    std::vector<std::string> opened_externally() const;

    // Backend
    int run(BackendHost& host, std::function<void()> started) override;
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
    struct HeadlessWindow {
        std::string label;
        WindowState state;
    };
    // The pointer goes into m_windows and is good only until a window is added or erased.
    HeadlessWindow* find(std::string_view label);

    BackendHost* m_host = nullptr;  // set by run, on the UI thread
    EventSink m_sink;
    const bool m_hold_ui_until_answered;
    mutable std::mutex m_mutex;
    // Shared by run(), waiting for work, and wait_until_running(), waiting for a state change;
    // notify_all is used so that a signal can't reach only the wrong waiter.
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_running = false;
    bool m_ended = false;
    // Empty means keep running, which keeps that state apart from an exit code of 0.
    std::optional<int> m_exit_code;
    std::vector<HeadlessWindow> m_windows;  // UI thread only
    ScriptedDialogs m_dialogs;
    std::deque<std::string> m_opened;
    std::size_t m_opened_bytes = 0;
};

// --- the handle -----------------------------------------------------------------------------

HeadlessBackend HeadlessBackend::create(HeadlessOptions options) {
    return HeadlessBackend(std::make_shared<Loop>(std::move(options)));
}

HeadlessBackend::HeadlessBackend(std::shared_ptr<Loop> loop) : m_loop(std::move(loop)) {}

std::shared_ptr<Backend> HeadlessBackend::backend() const {
    return m_loop;
}

void HeadlessBackend::invoke(std::string command, Payload payload, std::string window_label,
                             std::string origin, Responder on_answer) const {
    invoke(InvokeRequest{.command = std::move(command),
                         .payload = std::move(payload),
                         .window_label = std::move(window_label),
                         .webview_label = {},
                         .origin = std::move(origin)},
           std::move(on_answer));
}

void HeadlessBackend::invoke(InvokeRequest request, Responder on_answer) const {
    m_loop->invoke(std::move(request), std::move(on_answer));
}

Reply HeadlessBackend::invoke_wait(std::string command, Payload payload, std::string window_label,
                                   std::string origin) const {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    invoke(std::move(command), std::move(payload), std::move(window_label), std::move(origin),
           [promise](Reply reply) { promise->set_value(std::move(reply)); });
    // Waits without a time limit. The answer depends on run() taking the task from the queue, so a
    // wait on the UI thread would block the very loop it needs; before run() starts, it waits for
    // that start.
    return future.get();
}

void HeadlessBackend::set_event_sink(EventSink sink) const {
    m_loop->set_event_sink(std::move(sink));
}

void HeadlessBackend::script_dialog(DialogAnswer answer) const {
    m_loop->script_dialog(std::move(answer));
}

std::vector<DialogRequest> HeadlessBackend::dialog_requests() const {
    return m_loop->dialog_requests();
}

bool HeadlessBackend::wait_until_running(std::chrono::milliseconds timeout) const {
    return m_loop->wait_until_running(timeout);
}

std::vector<std::string> HeadlessBackend::opened_externally() const {
    return m_loop->opened_externally();
}

void HeadlessBackend::post_to_ui(std::function<void()> task) const {
    m_loop->post_to_ui(std::move(task));
}

void HeadlessBackend::exit(int code) const {
    m_loop->exit(code);
}

Result<WindowState> HeadlessBackend::window_state(std::string_view label) const {
    return m_loop->window_state(label);
}

// --- the back end ---------------------------------------------------------------------------

HeadlessBackend::Loop::Loop(HeadlessOptions options)
    : m_sink(std::move(options.on_event)),
      m_hold_ui_until_answered(options.hold_ui_until_answered) {}

void HeadlessBackend::Loop::invoke(InvokeRequest request, Responder on_answer) {
    // The channel answers even when the loop has ended and the posted call never runs.
    auto channel = std::make_shared<detail::AnswerChannel>(request.command, std::move(on_answer));
    request.webview_label = request.window_label;
    // std::function needs a copyable callable, so the request is shared rather than moved into the
    // task. The channel above reads the command name, so it has to be made before this move.
    auto shared_request = std::make_shared<InvokeRequest>(std::move(request));
    post_to_ui([this, channel, shared_request] {
        // The gate is shared because the answer may come after the wait has timed out and this
        // task has returned.
        auto gate = m_hold_ui_until_answered ? std::make_shared<AnswerGate>() : nullptr;
        m_host->dispatch(std::move(*shared_request), [channel, gate](Reply reply) {
            channel->answer(std::move(reply));
            if (gate) {
                std::lock_guard lock(gate->mutex);
                gate->open = true;
                gate->opened.notify_all();
            }
        });
        if (gate) {
            std::unique_lock lock(gate->mutex);
            // An answer given inside dispatch() has already opened the gate, and the wait ends at
            // once. Otherwise no other task runs until the answer comes or the 30 seconds are up;
            // the answer can still arrive afterwards.
            gate->opened.wait_for(lock, std::chrono::seconds(30), [&gate] { return gate->open; });
        }
    });
}

void HeadlessBackend::Loop::set_event_sink(EventSink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void HeadlessBackend::Loop::script_dialog(DialogAnswer answer) {
    m_dialogs.push(std::move(answer));
}

std::vector<DialogRequest> HeadlessBackend::Loop::dialog_requests() const {
    return m_dialogs.requests();
}

bool HeadlessBackend::Loop::wait_until_running(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Ending counts as well, so a loop that has finished gives false at once instead of using up
    // the timeout.
    m_changed.wait_for(lock, timeout, [this] { return m_running || m_ended; });
    return m_running;
}

std::vector<std::string> HeadlessBackend::Loop::opened_externally() const {
    std::lock_guard lock(m_mutex);
    return {m_opened.begin(), m_opened.end()};
}

int HeadlessBackend::Loop::run(BackendHost& host, std::function<void()> started) {
    {
        std::lock_guard lock(m_mutex);
        // A Loop runs once: a second call, during or after the first, returns 101 without calling
        // started or touching the queue.
        if (m_running || m_ended)
            return 101;
        m_running = true;
    }
    // Set before the first task is taken, because queued calls dispatch through it.
    m_host = &host;
    m_changed.notify_all();
    started();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // The exit code is checked ahead of the queue. If tasks A and B are queued and A calls
            // exit(3), B never runs and run() returns 3; an exit made before run() lets started()
            // run but no task.
            m_changed.wait(lock, [this] { return m_exit_code || !m_queue.empty(); });
            if (m_exit_code)
                break;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Called without the lock, since a task may post more work or call exit(), which both take
        // it.
        task();
    }
    std::deque<std::function<void()>> dropped;
    int code = 0;
    {
        std::lock_guard lock(m_mutex);
        // Emptying the queue and setting m_ended under one lock leaves no gap: a task posted
        // concurrently is either in the dropped batch or refused by post_to_ui().
        dropped.swap(m_queue);
        m_running = false;
        m_ended = true;
        code = *m_exit_code;
    }
    m_changed.notify_all();
    dropped.clear();  // unrun calls answer through their channels here, outside the lock
    m_windows.clear();
    return code;
}

void HeadlessBackend::Loop::post_to_ui(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_ended) {
            m_queue.push_back(std::move(task));
            m_changed.notify_all();
            return;
        }
    }
    // Dropping the last copy of a call can run its responder, which may use this back end and so
    // take the lock again.
    task = nullptr;  // the loop has ended: destroyed unrun, outside the lock
}

void HeadlessBackend::Loop::exit(int code) {
    std::lock_guard lock(m_mutex);
    // The first code wins: exit(2) followed by exit(0) ends with 2. A task that is running
    // finishes first.
    if (!m_exit_code)
        m_exit_code = code;
    m_changed.notify_all();
}

HeadlessBackend::Loop::HeadlessWindow* HeadlessBackend::Loop::find(std::string_view label) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const HeadlessWindow& window) { return window.label == label; });
    return it == m_windows.end() ? nullptr : &*it;
}

Result<void> HeadlessBackend::Loop::create_window(const WindowSettings& settings) {
    if (find(settings.label))
        return fail("a window labelled " + settings.label + " already exists");
    WindowState state;
    state.title = settings.title;
    state.maximized = settings.maximized;
    state.visible = settings.visible;
    state.focused = settings.focus;
    state.fullscreen = settings.fullscreen;
    state.decorated = settings.decorations;
    state.resizable = settings.resizable;
    state.maximizable = settings.maximizable;
    state.minimizable = settings.minimizable;
    state.closable = settings.closable;
    state.always_on_top = settings.always_on_top;
    state.inner_size = {static_cast<std::uint32_t>(settings.width),
                        static_cast<std::uint32_t>(settings.height)};
    state.outer_size = state.inner_size;
    m_windows.push_back(HeadlessWindow{settings.label, state});
    return {};
}

Result<void> HeadlessBackend::Loop::window_action(std::string_view label, WindowAction action) {
    HeadlessWindow* window = find(label);
    if (!window)
        return fail("window " + std::string(label) + " not found");
    WindowState& state = window->state;
    // maximize, show and set_focus also bring a minimized window back, while unmaximize and
    // toggle_maximize leave that flag alone. An action touches only the named window's record.
    switch (action) {
        case WindowAction::minimize:
            state.minimized = true;
            break;
        case WindowAction::maximize:
            state.maximized = true;
            state.minimized = false;
            break;
        case WindowAction::unmaximize:
            state.maximized = false;
            break;
        case WindowAction::toggle_maximize:
            state.maximized = !state.maximized;
            break;
        case WindowAction::show:
            state.visible = true;
            state.minimized = false;
            break;
        case WindowAction::set_focus:
            state.focused = true;
            state.minimized = false;
            break;
        case WindowAction::start_dragging:
            break;  // no pointer to follow
        case WindowAction::set_always_on_top:
            state.always_on_top = true;
            break;
        case WindowAction::unset_always_on_top:
            state.always_on_top = false;
            break;
        case WindowAction::close: {
            m_windows.erase(m_windows.begin() + (window - m_windows.data()));
            // Closing the last window ends the loop with 0, unless an earlier exit() has set
            // another code.
            if (m_windows.empty())
                exit(0);
            // Returns straight away because window and state refer to the erased record.
            return {};
        }
    }
    if (action == WindowAction::maximize || action == WindowAction::unmaximize ||
        action == WindowAction::toggle_maximize) {
        // Maximizing does not alter the stored size, so an 800 by 600 window reports 800 by 600;
        // the event goes out even when the flag was already set.
        json size = {{"width", state.inner_size.width}, {"height", state.inner_size.height}};
        m_host->emit_to_window(label, window_resized_event, std::move(size));
    }
    return {};
}

Result<WindowState> HeadlessBackend::Loop::window_state(std::string_view label) {
    HeadlessWindow* window = find(label);
    if (!window)
        return fail("window " + std::string(label) + " not found");
    return window->state;
}

std::vector<std::string> HeadlessBackend::Loop::window_labels() {
    std::vector<std::string> out;
    // Labels come in creation order, since windows are appended and erasing one keeps the order of
    // the rest.
    for (const auto& window : m_windows)
        out.push_back(window.label);
    return out;
}

void HeadlessBackend::Loop::deliver_event(const Event& event) {
    EventSink sink;
    {
        std::lock_guard lock(m_mutex);
        // The sink is copied so that it runs without the lock and may itself post work or replace
        // the sink.
        sink = m_sink;
    }
    if (sink)
        sink(event);
}

Dialogs& HeadlessBackend::Loop::dialogs() {
    return m_dialogs;
}

// A page may open links for as long as it runs; the record is for a test to see the last few.
Result<void> HeadlessBackend::Loop::open_external(std::string_view target) {
    std::lock_guard lock(m_mutex);
    m_opened.emplace_back(target);
    m_opened_bytes += target.size();
    // Both limits drop the oldest first. A seventeenth short target pushes out the first; a lone
    // 20 MiB target stays, but goes as soon as another one follows.
    while (m_opened.size() > opened_kept ||
           (m_opened.size() > 1 && m_opened_bytes > opened_kept_bytes)) {
        m_opened_bytes -= m_opened.front().size();
        m_opened.pop_front();
    }
    return {};
}

}  // namespace velto::fw::headless
