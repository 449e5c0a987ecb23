#pragma once
// Shared pieces of the framework tests: a temp folder, a test context over the test page,
// and an application running on the headless back end in its own thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/builder.hpp"
#include "framework/event.hpp"
#include "framework/headless/headless.hpp"

namespace velto::fw {
const AssetTable& test_page_assets();
}

namespace velto::fw::test {

// A fresh folder under the system temp folder, removed with everything below it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The application's context with the test page as its content.
AppContext test_context();

// Points TMPDIR and the XDG folders into `root` for this process (each test is its own
// process under ctest).
void redirect_user_folders(const std::filesystem::path& root);

class RunningApp {
public:
    RunningApp(Builder builder, AppContext context = test_context());
    ~RunningApp();

    const headless::HeadlessBackend& backend() const { return m_backend; }
    AppHandle handle() const { return *m_handle; }
    Reply call(std::string command, Payload payload = json::object(), std::string window = "main",
               std::string origin = std::string(content_origin));
    // Waits until `count` events arrived (generous limit); answers what arrived.
    std::vector<Event> wait_events(std::size_t count);
    // Ends the loop (if still running) and answers its exit code.
    int finish();
    // Waits for the loop to end by itself and answers its exit code.
    int join();

private:
    headless::HeadlessBackend m_backend;
    std::optional<AppHandle> m_handle;  // the built application's
    std::thread m_loop;
    int m_exit_code = -1;
    bool m_joined = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// The text of a failed reply, or "<ok>".
std::string error_text(const Reply& reply);
json json_of(const Reply& reply);

}  // namespace velto::fw::test
