#pragma once
// The framework core: what every handle of an application reaches. It owns the back end and is
// its host: the event queue, access decisions, routing of plugin and application commands,
// running work on the UI thread; the managed states it finds in the application's holdings.
// Private to the framework (plugins include it; back ends and subsystems never do).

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
#include <vector>

#include "framework/access.hpp"
#include "framework/context.hpp"
#include "framework/detail/backend.hpp"
#include "framework/detail/command_index.hpp"
#include "framework/detail/holdings.hpp"
#include "framework/invoke.hpp"
#include "framework/log.hpp"
#include "framework/plugin.hpp"

namespace velto::fw {

// Shared by the application and its handles (made with std::make_shared): it lives while any
// of them does, and the back end with it.
class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
public:
    Core(std::shared_ptr<Backend> backend, std::weak_ptr<Holdings> holdings, AppContext context,
         std::vector<Plugin> plugins, std::vector<CommandTable> tables, SetupStep setup);

    int run();

    // UI thread: the access decision, then the command found by its exact name.
    void dispatch(InvokeRequest request, Responder responder) override;
    std::optional<ServedAsset> serve(std::string_view request_path) const override;
    std::optional<std::string> content_policy(const ServedAsset& served) const override;
    void emit_to_window(std::string_view label, std::string_view event, json payload) override;
    const AppContext& context() const override { return m_context; }

    void emit(std::string_view event, json payload, std::optional<std::string> target);

    // In the application's holdings. Once the application is gone no state is found, and a
    // state or resource handed in then is let go at once (a resource then gets no id, 0).
    void manage(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> state(std::type_index type) const;
    std::uint32_t add_resource(std::shared_ptr<void> resource);
    std::shared_ptr<void> resource(std::uint32_t id) const;
    bool close_resource(std::uint32_t id);

    FsScope& fs_scope() { return m_fs_scope; }
    Backend& backend() const { return *m_backend; }
    AppHandle app_handle();

    bool on_ui_thread() const;
    // Runs `work` on the UI thread and waits for it (at once when already there).
    template <class T>
    Result<T> on_ui(std::function<Result<T>()> work) const {
        if (on_ui_thread())
            return work();
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto future = promise->get_future();
        // The task holds the only promise: dropped unrun after the loop ended, it breaks it.
        m_backend->post_to_ui(
            [promise = std::move(promise), work = std::move(work)] { promise->set_value(work()); });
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

    const std::shared_ptr<Backend> m_backend;
    const std::weak_ptr<Holdings> m_holdings;
    const AppContext m_context;
    std::vector<Plugin> m_plugins;  // the index points into their command lists
    CommandIndex m_commands;
    SetupStep m_setup;
    FsScope m_fs_scope;

    std::atomic<std::thread::id> m_ui_thread{};

    std::mutex m_event_mutex;
    std::deque<Event> m_events;
    bool m_drain_posted = false;
    std::uint64_t m_next_event_id = 0;
};

// The core behind an application handle; for the framework's own parts only.
const std::shared_ptr<Core>& core_of(const AppHandle& app);

// The core modules every application has: app, event, window, webview, path, resources.
std::vector<Plugin> core_plugins();

}  // namespace velto::fw
