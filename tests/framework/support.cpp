/*
 * Provides the surroundings in which framework tests run an application. RunningApp builds it in
 * the calling thread, moves it into a loop thread and waits a limited time for it to run. Events
 * reach a sink that appends them under a mutex and wakes wait_events(). finish() asks the loop to
 * exit while join() waits for it to end by itself; whichever comes first joins the thread, and
 * later calls return the stored exit code.
 */
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/app_context.hpp"
#include "tests/support/test_env.hpp"

namespace velto::fw::test {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string of
    // its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-fw-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code error;
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(m_path, error);
}

AppContext test_context() {
    AppContext context = app::create_app_context();
    // The table is only borrowed, so the deleter does nothing.
    context.assets =
        std::shared_ptr<const AssetTable>(&test_page_assets(), [](const AssetTable*) {});
    return context;
}

void redirect_user_folders(const std::filesystem::path& root) {
    for (const char* name : {"tmp", "config", "data", "cache"}) {
        std::filesystem::create_directories(root / name);
    }
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
}

RunningApp::RunningApp(Builder builder, AppContext context)
    : m_backend(headless::HeadlessBackend::create()) {
    // Installed before build(), so events sent during set-up are recorded too.
    m_backend.set_event_sink([this](const Event& event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    });
    auto app = builder.build(std::move(context), m_backend.backend());
    if (!app)
        throw std::runtime_error(app.error().message);
    m_handle = app->handle();
    m_loop = std::thread([this, application = std::make_shared<Application>(std::move(*app))] {
        m_exit_code = application->run();
    });
    if (!m_backend.wait_until_running(velto::test::hang_bound())) {
        // The loop may have ended already (a set-up step that exits); finish() tells.
    }
}

RunningApp::~RunningApp() {
    finish();
}

int RunningApp::finish() {
    // A thread can be joined only once, and the destructor calls finish() again after an explicit
    // finish() or join().
    if (!m_joined) {
        m_backend.exit(0);
        m_loop.join();
        m_joined = true;
    }
    return m_exit_code;
}

int RunningApp::join() {
    if (!m_joined) {
        m_loop.join();
        m_joined = true;
    }
    return m_exit_code;
}

Reply RunningApp::call(std::string command, Payload payload, std::string window,
                       std::string origin) {
    return m_backend.invoke_wait(std::move(command), std::move(payload), std::move(window),
                                 std::move(origin));
}

std::vector<Event> RunningApp::wait_events(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Running out of time is no error here: the caller gets fewer events than it asked for and has
    // to check the size.
    m_changed.wait_for(lock, velto::test::hang_bound(), [&] { return m_events.size() >= count; });
    return m_events;
}

std::string error_text(const Reply& reply) {
    return reply ? std::string("<ok>") : reply.error().message;
}

json json_of(const Reply& reply) {
    if (!reply)
        return json("<error: " + reply.error().message + ">");
    if (std::holds_alternative<Bytes>(*reply))
        return json("<bytes>");
    return std::get<json>(*reply);
}

}  // namespace velto::fw::test
