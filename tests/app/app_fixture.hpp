/*
 * Builds an application from command tables, starts its loop on a second thread and gives tests a
 * blocking way to call commands and wait for events. The back end's event callback appends to a
 * list under a mutex and wakes waiters, so events can be read while the loop runs. Tests check the
 * build error first, since no loop exists after a failed build; the destructor stops and joins the
 * loop.
 */
#pragma once
// An application on the headless back end, running its loop on a thread of the test, with the
// given command tables and an optional set-up step. Events are recorded.

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "framework/builder.hpp"
#include "framework/event.hpp"
#include "framework/headless/headless.hpp"
#include "tests/support/test_env.hpp"

namespace velto::app::testing {

using namespace std::chrono_literals;

class RunningApp {
public:
    explicit RunningApp(std::vector<fw::CommandTable> tables, fw::SetupStep setup = {})
        : m_tables(std::move(tables)),
          m_backend(fw::headless::HeadlessBackend::create({.on_event = [this](const fw::Event& e) {
              std::lock_guard lock(m_mutex);
              m_events.push_back(e);
              m_changed.notify_all();
          }})) {
        fw::Builder builder;
        if (setup)
            builder.setup(std::move(setup));
        for (const auto& table : m_tables)
            builder.commands(table);
        auto built = builder.build(create_app_context(), m_backend.backend());
        if (!built) {
            // m_app stays empty and no thread starts, so handle() must not be used once
            // build_error() is non-empty.
            m_build_error = built.error().message;
            return;
        }
        m_app.emplace(std::move(built).value());
        m_loop = std::thread([this] { m_exit_code = m_app->run(); });
        m_backend.wait_until_running(10s);
    }
    ~RunningApp() {
        // Joinable only when the build succeeded. The exit request comes before the join, because
        // run() has to return for the join to end.
        if (m_loop.joinable()) {
            m_backend.exit(0);
            m_loop.join();
        }
    }

    const std::string& build_error() const { return m_build_error; }
    const fw::headless::HeadlessBackend& backend() const { return m_backend; }
    fw::AppHandle handle() const { return m_app->handle(); }

    fw::Reply call(std::string command, fw::Payload payload = fw::json::object(),
                   std::string window = "main") {
        return m_backend.invoke_wait(std::move(command), std::move(payload), std::move(window));
    }

    std::vector<fw::Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Waits until `count` events of that name were seen.
    std::vector<fw::Event> wait_events(
        std::string_view name, std::size_t count,
        std::chrono::milliseconds timeout = velto::test::hang_bound()) {
        std::unique_lock lock(m_mutex);
        std::vector<fw::Event> found;
        // The list is rebuilt from the recorded events on each check, so an event is not counted
        // twice, and events that came before this call count too. After a timeout the result may
        // hold fewer than `count` entries.
        m_changed.wait_for(lock, timeout, [&] {
            found.clear();
            for (const auto& e : m_events)
                if (e.name == name)
                    found.push_back(e);
            return found.size() >= count;
        });
        return found;
    }

private:
    std::vector<fw::CommandTable> m_tables;
    fw::headless::HeadlessBackend m_backend;
    std::optional<fw::Application> m_app;
    std::thread m_loop;
    int m_exit_code = -1;
    std::string m_build_error;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<fw::Event> m_events;
};

inline std::string text_of(const fw::Reply& reply) {
    if (reply)
        return "ok";
    return reply.error().message;
}

// Flattens a reply to one JSON value for comparison: an error with message "x" becomes "ERROR: x",
// a JSON answer is returned as it is, and a bytes answer becomes "BYTES".
inline fw::json json_of(const fw::Reply& reply) {
    if (!reply)
        return fw::json("ERROR: " + reply.error().message);
    if (auto* value = std::get_if<fw::json>(&*reply))
        return *value;
    return fw::json("BYTES");
}

}  // namespace velto::app::testing
