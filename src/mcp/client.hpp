#pragma once
// The client of one companion tool server process: starts it with piped standard streams,
// speaks MCP (JSON-RPC 2.0, one object per line) with it, tracks every request until its
// answer, its time-out or the end of the connection, and stops the process on request.
//
// Threads: every member is thread-safe. Two reader tasks (server stdout, server stderr) and a
// stale-request sweep run on the task runtime while connected. Waiting requests sleep on their
// own condition, never spin; a line of the server's output wakes exactly its waiter.
// Locks: the client lock guards the record; a request's slot lock is never held while the
// client lock is taken by the reader. Writes to the server's stdin are made under a separate
// writer lock with a deadline, so disconnect (which kills the process) never waits for them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tool_server.hpp"
#include "mcp/log_masking.hpp"
#include "mcp/request.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "records/result.hpp"

namespace velto::platform {
class Process;
class Pipe;
}  // namespace velto::platform

namespace velto::mcp {

using json = records::json;

// Times the client works with; tests shorten them.
struct ClientTimings {
    std::chrono::milliseconds request_timeout = std::chrono::seconds(120);
    std::chrono::milliseconds start_check = std::chrono::milliseconds(500);
    std::chrono::milliseconds cleanup_period = std::chrono::seconds(60);
    std::chrono::milliseconds stale_after = std::chrono::seconds(300);
    // A server that stops reading its input fails the write after this long.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(10);
};

// The longest line the server may write, on its output or its error stream: far above any
// answer a tool gives, and low enough that a server which never ends a line costs little memory.
// A longer line ends the connection.
inline constexpr std::size_t max_server_line = std::size_t{64} << 20;

// ["a", "b"]: each element quoted with backslash and double quote escaped, ", " between.
std::string list_form(const std::vector<std::string>& items);

// The level a server's stderr line is logged at, from its first bracketed group.
enum class ServerLevel { error, warn, info, debug };
ServerLevel stderr_level(std::string_view line);

// A line of the server's output as text: its bytes as UTF-8 (each invalid sequence U+FFFD),
// without the white space (ASCII and Unicode) at both ends.
std::string line_text(std::string_view line);

class McpClient : public chat::ToolServer, public std::enable_shared_from_this<McpClient> {
public:
    static std::shared_ptr<McpClient> create(std::string server_path, std::vector<std::string> args,
                                             ClientTimings timings = {});
    ~McpClient() override;
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    // Starts the server, performs the handshake and loads the tools. A connect that fails after
    // the process started stops that process again and leaves the client unconnected.
    Result<void> connect();
    // Fails every waiting request at once, kills the server and waits for its end. Never fails.
    void disconnect();

    bool is_connected() const;
    bool is_ready() const;
    std::vector<records::Tool> get_tools() override;
    std::string server_path() const;
    // The process id of the running server, for diagnostics and tests.
    std::optional<int> server_pid() const;

    std::string next_request_id();
    Result<json> send_request(const Request& request);
    Result<json> call_tool(const std::string& name, const json& arguments) override;

    // The number of requests waiting for an answer.
    std::size_t pending_count() const;

    struct Slot;

private:
    McpClient(std::string server_path, std::vector<std::string> args, ClientTimings timings);

    struct Writer;
    // The steps of connect: the server and its readers started (client lock held), answering
    // the new connection's generation; the MCP handshake; on a later failure, the server stopped
    // again, since a half-connected server is of no use.
    Result<std::uint64_t> start_server();
    Result<void> handshake(std::uint64_t generation);
    Error abandon(std::uint64_t generation, Error error);
    void read_stdout(std::uint64_t generation, platform::Pipe pipe);
    void deliver(const std::string& line);
    void answer_server_request(const json& id, const std::string& method);
    // The server's output ended, or could not be read for `failure` (empty: it ended).
    void connection_lost(std::uint64_t generation, const std::string& failure);
    void run_cleanup(std::uint64_t generation);
    // Fails every waiting request with `reason`, stops the server, wakes the cleanup task.
    void close_connection(std::string_view reason);  // caller holds m_mutex
    Result<void> write_line(const std::shared_ptr<Writer>& writer, const std::string& line);
    void stop_process();  // caller holds m_mutex
    Result<void> load_tools();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;  // wakes the cleanup task on disconnect
    std::string m_server_path;
    std::vector<std::string> m_args;
    const std::vector<std::string> m_secrets;  // password values, hidden in every log line
    ClientTimings m_timings;
    std::unique_ptr<platform::Process> m_process;
    std::shared_ptr<Writer> m_stdin;
    std::vector<records::Tool> m_tools;
    struct Pending {
        std::shared_ptr<Slot> slot;
        std::chrono::steady_clock::time_point created;
    };
    std::map<std::string, Pending> m_pending;
    std::uint64_t m_request_counter = 0;
    std::uint64_t m_generation = 0;       // one per started process
    std::uint64_t m_lost_generation = 0;  // the connection the server's end of output closed
    std::string m_lost_reason;            // what the calls of that connection were answered
    bool m_connected = false;
    bool m_initialized = false;
};

}  // namespace velto::mcp
