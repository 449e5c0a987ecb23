#pragma once
// Drives velto-headless from a test: starts it in a private temporary world (registry folders,
// instance folder, XDG folders), sends calls as JSON lines and waits for their answers by id,
// collects events and the log text. Everything waits on conditions with a time-out; nothing
// sleeps.
//
//   auto app = velto::test::HeadlessClient::start({.environment = {{"VELTO_API_URL", url}}});
//   auto answer = (*app)->call("get_startup_args");
//   ASSERT_TRUE(answer.ok) << answer.error;
//   auto payload = (*app)->wait_event("startup-args");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "records/result.hpp"
#include "tests/support/test_env.hpp"

namespace velto::test {

// The base folder code of $TEMP in the page's path calls.
inline constexpr int temp_dir = 12;

using json = nlohmann::json;
using namespace std::chrono_literals;

// The velto-headless built next to the tests.
std::string headless_program();

struct HeadlessStartOptions {
    std::string program = headless_program();
    std::vector<std::string> args{};  // after the program path
    // Applied after the private defaults, so a test can override any of them.
    std::vector<platform::EnvOverride> environment{};
    std::optional<std::string> working_directory{};
    // Reuse the private world of another client (the second launch of the same user).
    std::optional<std::string> world{};
    // The child's limit on open descriptors (soft and hard), set as soon as it has started and
    // before the first call; ours is left as it is.
    std::optional<unsigned long> open_files_limit{};
};

struct Answer {
    bool ok = false;
    json value;         // the "ok" value (or base64 text for a bytes answer)
    std::string error;  // the "err" text, or why no answer came
    bool bytes = false;
    std::size_t events_before = 0;  // how many events had come when the answer came
};

struct EventRecord {
    std::string name;
    json payload;
};

struct CallOptions {
    std::optional<std::string> window{};  // default "main"; "" for a non-window caller
    std::optional<std::string> origin{};
    std::chrono::milliseconds timeout = hang_bound();
    // The call's "headers" member, as sent (an object of texts, or anything for tests of it).
    std::optional<json> headers{};
};

class HeadlessClient {
public:
    static Result<std::unique_ptr<HeadlessClient>> start(HeadlessStartOptions options = {});
    ~HeadlessClient();  // closes stdin, waits briefly, kills what is left, removes the world
    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    // A call with JSON arguments (an object normally, anything for argument-kind tests).
    Answer call(std::string_view command, json args = json::object(), CallOptions options = {});
    Answer call_bytes(std::string_view command, std::string_view base64, CallOptions options = {});
    // Sends without waiting; answers the id to wait for.
    std::int64_t send(std::string_view command, json args = json::object(),
                      CallOptions options = {});
    Answer wait_answer(std::int64_t id, std::chrono::milliseconds timeout = hang_bound());
    // For lines a test writes itself (broken ones, or too large to build as a tree): an id no
    // call of the client's takes, and the line as written, a line feed added.
    std::int64_t reserve_id();
    void send_line(std::string_view text);

    // {"kind": "file"|"files"|"folder"|"save"|"cancel"|"message", "path": ..., "paths": [...],
    //  "confirmed": ...}
    void script_dialog(json answer);
    // "dialog_requests", "opened_externally", "window_state" (with window).
    Answer query(std::string_view what, std::optional<std::string> window = {});

    // The payload of the first event of that name not taken yet (in order), waiting for it.
    std::optional<json> wait_event(std::string_view name,
                                   std::chrono::milliseconds timeout = hang_bound());
    std::vector<EventRecord> events() const;  // every event so far
    std::size_t event_count(std::string_view name) const;

    // Closes stdin and waits for the exit.
    Result<platform::ExitStatus> finish(std::chrono::milliseconds timeout = hang_bound());
    // Waits for the application to end by itself, stdin still open.
    Result<platform::ExitStatus> wait_exit(std::chrono::milliseconds timeout = hang_bound());
    // Standard error so far: everything the application wrote to it before this call, so a line
    // written before an answer or event the test has seen is in it.
    std::string log_text() const;
    // Whether the log comes to hold `text`, waiting for it (a line a task of the application
    // writes after what the test saw, such as an event); false once standard error has ended
    // without it.
    bool wait_log(std::string_view text, std::chrono::milliseconds timeout = hang_bound());
    std::vector<std::string> stray_lines() const;  // output lines that were neither
    const std::string& world() const { return m_world; }
    pid_t pid() const { return m_process.pid(); }

private:
    HeadlessClient(platform::Process process, std::string world, bool owns_world);
    void write_line(const json& line);
    void read_output(platform::LineReader reader);
    void read_errors();
    void drain_errors_locked() const;

    platform::Process m_process;
    std::string m_world;
    bool m_owns_world;
    std::mutex m_write_mutex;
    std::optional<platform::Pipe> m_stdin;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::int64_t, Answer> m_answers;
    std::vector<EventRecord> m_events;
    std::vector<bool> m_taken;
    std::vector<std::string> m_stray;
    platform::Pipe m_errors;  // read by whoever holds m_mutex
    mutable std::string m_log;
    bool m_output_closed = false;
    mutable bool m_errors_closed = false;
    std::int64_t m_next_id = 1;

    std::thread m_out_thread;
    std::thread m_err_thread;
};

// A fresh private folder (mkdtemp) and its removal.
std::string make_temp_folder(std::string_view stem = "velto-test");
void remove_tree(const std::string& path);

}  // namespace velto::test
