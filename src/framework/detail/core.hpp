#pragma once
// The framework core behind every back end: managed states, the event queue, access decisions,
// routing of plugin and application commands, and running work on the UI thread. Private to
// the framework (back ends and plugins include it; subsystems never do).

#include <spdlog/spdlog.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/access.hpp"
#include "framework/context.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/command_index.hpp"
#include "framework/invoke.hpp"
#include "framework/log.hpp"
#include "framework/plugin.hpp"

namespace velto::fw {

class Core {
public:
    Core(Backend& backend, AppContext context, std::vector<Plugin> plugins,
         std::vector<CommandTable> tables, SetupStep setup);

    int run();

    // UI thread: the access decision, then the command found by its exact name.
    void dispatch(InvokeRequest request, Responder responder);

    void emit(std::string_view event, json payload, std::optional<std::string> target);

    void manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type) const;
    // Lets go of every managed state (they may hold handles of the application).
    void clear_states();

    // Objects the page holds by id (open files, line readers); ids count from 1.
    std::uint32_t add_resource(std::shared_ptr<void> resource);
    std::shared_ptr<void> resource(std::uint32_t id) const;
    bool close_resource(std::uint32_t id);

    const AppContext& context() const { return m_context; }
    FsScope& fs_scope() { return m_fs_scope; }
    Backend& backend() const { return m_backend; }
    AppHandle app_handle() const;

    bool on_ui_thread() const;
    // Runs `work` on the UI thread and waits for it (at once when already there).
    template <class T>
    Result<T> on_ui(std::function<Result<T>()> work) const {
        if (on_ui_thread())
            return work();
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        m_backend.post_to_ui([promise, work = std::move(work)] { promise->set_value(work()); });
        try {
            return future.get();
        } catch (const std::future_error&) {
            return fail("the application's event loop has ended");
        }
    }

    Result<void> window_action(std::string_view label, WindowAction action) const;
    Result<WindowState> window_state(std::string_view label) const;

    // The shell plugin's allow-list for opening targets externally.
    Result<void> open_external(std::string_view target) const;

private:
    void started();
    void drain_events();

    Backend& m_backend;
    const AppContext m_context;
    std::vector<Plugin> m_plugins;  // the index points into their command lists
    CommandIndex m_commands;
    SetupStep m_setup;
    FsScope m_fs_scope;

    std::atomic<std::thread::id> m_ui_thread{};

    mutable std::mutex m_resource_mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<void>> m_resources;
    std::uint32_t m_next_resource = 0;

    mutable std::mutex m_state_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;

    std::mutex m_event_mutex;
    std::deque<Event> m_events;
    bool m_drain_posted = false;
    std::uint64_t m_next_event_id = 0;
};

// The core modules every application has: app, event, window, webview, path, resources.
std::vector<Plugin> core_plugins();

}  // namespace velto::fw
