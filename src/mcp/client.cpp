/*
 * Runs a tool server as a child process and exchanges JSON-RPC messages with it, one per line,
 * over its standard input and output. Connecting starts the process, shakes hands and fetches the
 * tool list. A request registers a slot under its id, writes its line and sleeps until the reader
 * fills the slot or the deadline passes. The client lock guards the connection and the waiting
 * requests; a generation number keeps late work of an old server away from a new one. Locks nest
 * in one direction: writer, client, slot.
 */
#include "mcp/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <sstream>
#include <thread>

#include "framework/runtime.hpp"
#include "mcp/log.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "records/char_class.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::mcp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view disconnected_text = "MCP client disconnected";
// Used both when the server's output simply ends and when the server stops taking its input.
constexpr std::string_view server_gone_text = "MCP server closed the connection";
constexpr std::string_view unreadable_text = "MCP server output could not be read: ";
constexpr std::string_view protocol_version = "2024-11-05";
// The folder of the native sources in a development checkout; started from there, the server
// runs in the checkout's root.
constexpr std::string_view native_source_folder = "src";

std::string thread_text() {
    std::ostringstream out;
    out << "ThreadId(" << std::this_thread::get_id() << ")";
    return out.str();
}

// Rust-like debug form of a duration: "300s", "1.5s", "200ms".
std::string duration_text(std::chrono::milliseconds duration) {
    auto ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + "s";
    if (ms < 1000)
        return std::to_string(ms) + "ms";
    // The remainder is padded to three digits before its trailing zeros go, or 1050 ms would read
    // as 1.5s: 50 becomes 050, then 05, which gives 1.05s. It is never zero here, so the loop
    // below stops at a digit.
    std::string fraction = std::to_string(ms % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0')
        fraction.pop_back();
    return std::to_string(ms / 1000) + "." + fraction + "s";
}

// Runs until the pipe ends or fails and logs each non-empty line. It has its own copy of the
// secrets and no pointer to the client, so it may outlive the client that started it.
void read_server_stderr(platform::Pipe pipe, std::vector<std::string> secrets) {
    auto& log = client_log();
    platform::LineReader reader(std::move(pipe), max_server_line);
    for (;;) {
        auto line = reader.read_line();
        if (!line) {
            log.debug("Error reading stderr: {}", line.error().message);
            return;
        }
        // A successful read that holds no line is the end of the output; an empty line is
        // something else and is skipped below.
        if (!*line)
            return;
        // Masking comes before the level is chosen, so every branch below logs the masked text.
        std::string text = hide_secrets(line_text(**line), secrets);
        if (text.empty())
            continue;
        switch (stderr_level(text)) {
            case ServerLevel::error:
                log.error("🚨 Server: {}", text);
                break;
            case ServerLevel::warn:
                log.warn("⚠️  Server: {}", text);
                break;
            case ServerLevel::info:
                log.info("📟 Server: {}", text);
                break;
            case ServerLevel::debug:
                log.debug("🔍 Server: {}", text);
                break;
        }
    }
}

// The folder the server runs in: ours, or the checkout's root when started from its sources.
Result<std::filesystem::path> server_folder() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error)
        return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
    // Only the last folder name is compared: started in /work/app/src, the server runs in
    // /work/app. The client's own working folder does not change.
    if (cwd.filename() == native_source_folder && cwd.has_parent_path())
        cwd = cwd.parent_path();
    client_log().info("Using project root directory: {}", records::debug_quote(cwd.string()));
    return cwd;
}

// How a server file is started: a script through its interpreter, anything else as it is.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> args;  // before the server's own; the script is among them
    // Lets start_server_process tell a missing interpreter from a missing server file.
    bool interpreted = false;
};

LaunchCommand launch_command(const std::string& server_path) {
    struct Launcher {
        std::string_view suffix;
        std::string_view program;
        std::vector<std::string_view> before;
    };
    static const Launcher launchers[] = {
        // Debian and most Linux systems ship no plain "python".
        {".py", "python3", {}},
        {".js", "node", {}},
        {".bat", "cmd.exe", {"/c"}},
        {".ps1", "powershell.exe", {"-ExecutionPolicy", "Bypass", "-File"}},
    };
    LaunchCommand command{.program = server_path, .args = {}, .interpreted = false};
    for (const auto& launcher : launchers) {
        // Suffixes are compared with their case, and the first match ends the search. A path that
        // matches none is run directly, with no arguments of its own in front.
        if (!std::string_view(server_path).ends_with(launcher.suffix))
            continue;
        command.program = launcher.program;
        command.interpreted = true;
        for (auto arg : launcher.before)
            command.args.emplace_back(arg);
        // The script comes after the interpreter's options and before the server's arguments,
        // which start_server_process appends: run.ps1 becomes powershell.exe -ExecutionPolicy
        // Bypass -File run.ps1.
        command.args.push_back(server_path);
        break;
    }
    client_log().info("Using command: {} with args: {}", command.program, list_form(command.args));
    return command;
}

Result<platform::Process> start_server_process(const LaunchCommand& command,
                                               const std::vector<std::string>& server_args,
                                               const std::filesystem::path& folder) {
    std::vector<std::string> all_args = command.args;
    all_args.insert(all_args.end(), server_args.begin(), server_args.end());
    auto started = platform::Process::start({.program = command.program,
                                             .args = all_args,
                                             .working_directory = folder.string(),
                                             .own_process_group = true});
    if (!started) {
        // The interpreter is what was not found, not the server the user named.
        if (command.interpreted && started.error().kind == ErrorKind::not_found)
            return fail("Failed to start server process: the interpreter " + command.program +
                        " was not found: " + started.error().message);
        return fail("Failed to start server process: " + started.error().message);
    }
    client_log().info("Server process started successfully");
    return started;
}

// An exit within the start check is seen at once instead of after the whole wait.
Result<void> check_still_running(platform::Process& process, std::chrono::milliseconds wait) {
    auto& log = client_log();
    // There are three outcomes: the wait failed, the process exited, or the time ran out with the
    // process alive. Only the last is success. After a failed wait its state is unknown, so it is
    // killed instead of being left behind.
    auto exited = process.wait_for(wait);
    if (!exited) {
        std::string text = "Error checking child process status: " + exited.error().message;
        log.error("{}", text);
        process.kill_and_reap();
        return fail(text);
    }
    if (*exited) {
        auto status = (*exited)->debug_text();
        log.error("Child process exited immediately with status: {}", status);
        return fail("Child process exited with status: " + status);
    }
    log.info("Child process is still running");
    return {};
}

}  // namespace

// ---- free helpers ----

std::string line_text(std::string_view line) {
    return std::string(records::trim_unicode(records::utf8_lossy(line)));
}

// An empty list gives [], and an item a"b is shown as "a\"b".
std::string list_form(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

// Looks only between the first opening and the first closing bracket of the line. Without such a
// pair, or with the closing one in front, the line counts as info.
ServerLevel stderr_level(std::string_view line) {
    auto open = line.find('[');
    auto close = line.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return ServerLevel::info;
    std::istringstream words(std::string(line.substr(open + 1, close - open - 1)));
    std::vector<std::string> found;
    for (std::string word; words >> word;)
        found.push_back(word);
    if (found.empty())
        return ServerLevel::info;
    // The last word in the brackets decides, so a timestamp may stand before the level: "[12:00:01
    // err] failed" splits into 12:00:01 and err, which becomes ERR and maps to error. A word
    // outside the table falls through to info.
    const std::string word = records::ascii_upper(found.back());
    struct Row {
        std::string_view word;
        ServerLevel level;
    };
    static constexpr Row table[] = {
        {"ERROR", ServerLevel::error}, {"ERR", ServerLevel::error}, {"FATAL", ServerLevel::error},
        {"FTL", ServerLevel::error},   {"WARN", ServerLevel::warn}, {"WARNING", ServerLevel::warn},
        {"WRN", ServerLevel::warn},    {"INFO", ServerLevel::info}, {"INF", ServerLevel::info},
        {"DEBUG", ServerLevel::debug}, {"DBG", ServerLevel::debug}, {"TRACE", ServerLevel::debug},
        {"TRC", ServerLevel::debug},
    };
    for (const auto& row : table)
        if (row.word == word)
            return row.level;
    return ServerLevel::info;
}

// ---- the client ----

struct McpClient::Slot {
    std::mutex mutex;
    std::condition_variable filled;
    // Empty until something is put in. The value may itself be an error, so "filled" does not mean
    // "succeeded".
    std::optional<Result<json>> content;

    // The waiting request and the pending table share the slot, so a value may still be put in
    // after the waiter has given up; it then goes away with the last holder.
    void put(Result<json> value) {
        {
            std::lock_guard lock(mutex);
            content = std::move(value);
        }
        // Notified after the lock is released, so the woken request does not have to wait for it
        // again.
        filled.notify_all();
    }
};

// Shared by pointer, so a write under way keeps its pipe object even after the connection has
// dropped it. The pointer also identifies the connection: write_line compares it with m_stdin.
struct McpClient::Writer {
    std::mutex mutex;  // keeps lines whole and in order
    platform::Pipe pipe;
    explicit Writer(platform::Pipe p) : pipe(std::move(p)) {}
};

std::shared_ptr<McpClient> McpClient::create(std::string server_path, std::vector<std::string> args,
                                             ClientTimings timings) {
    client_log().info("Creating enhanced MCP client for: {} {}", server_path,
                      list_form(mask_password_args(args)));
    return std::shared_ptr<McpClient>(
        new McpClient(std::move(server_path), std::move(args), timings));
}

// The secrets are taken from m_args because args has already been moved from. Members are
// initialised in the order of their declaration, so m_args must stay declared before m_secrets.
McpClient::McpClient(std::string server_path, std::vector<std::string> args, ClientTimings timings)
    : m_server_path(std::move(server_path)),
      m_args(std::move(args)),
      m_secrets(secret_values(m_args)),
      m_timings(timings) {}

McpClient::~McpClient() {
    // A client released without disconnect still leaves no server behind.
    std::lock_guard lock(m_mutex);
    stop_process();
}

bool McpClient::is_connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

// Between the start of the process and the end of the handshake the client is connected but not
// yet ready.
bool McpClient::is_ready() const {
    std::lock_guard lock(m_mutex);
    return m_connected && m_initialized;
}

std::vector<records::Tool> McpClient::get_tools() {
    std::lock_guard lock(m_mutex);
    return m_tools;
}

std::string McpClient::server_path() const {
    std::lock_guard lock(m_mutex);
    return m_server_path;
}

std::optional<int> McpClient::server_pid() const {
    std::lock_guard lock(m_mutex);
    if (!m_process)
        return std::nullopt;
    return m_process->pid();
}

std::size_t McpClient::pending_count() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

// Ids run req_1, req_2 and so on, and the counter is not reset on a new connection, so an old id
// never names a newer request. Takes the client lock itself; do not call it with that lock held.
std::string McpClient::next_request_id() {
    std::lock_guard lock(m_mutex);
    return "req_" + std::to_string(++m_request_counter);
}

// Needs the client lock held. A second call does nothing more, since both members are empty by
// then.
void McpClient::stop_process() {
    m_stdin.reset();
    if (!m_process)
        return;
    m_process->kill_and_reap();
    m_process.reset();
}

// Ends the current connection after a disconnect, a failed connect, lost output or a stuck write.
// Each waiting request gets the reason as its error instead of sleeping until its timeout. Calling
// it with nothing open does no harm.
void McpClient::close_connection(std::string_view reason) {
    // Client lock held; slots are taken after it, never the other way round.
    for (auto& [id, pending] : m_pending)
        pending.slot->put(fail(std::string(reason)));
    m_pending.clear();
    stop_process();
    m_connected = false;
    m_initialized = false;
    // Wakes run_cleanup, which would otherwise notice the end only when its period is over.
    m_changed.notify_all();
}

Result<void> McpClient::connect() {
    auto& log = client_log();
    std::unique_lock lock(m_mutex);
    // The client lock is held from this check until the server has been started, so two callers
    // cannot start two servers; the second one finds the flag set.
    if (m_connected) {
        log.info("Already connected to MCP server");
        return {};
    }
    log.info("Connecting to enhanced MCP server...");
    VELTO_TRY(generation, start_server());
    // The lock must go before the handshake: send_request takes it, and so does the reader when it
    // delivers the answer the handshake waits for.
    lock.unlock();

    if (auto ready = handshake(generation); !ready)
        return abandon(generation, std::move(ready).error());
    log.info("🔧 About to load tools...");
    if (auto loaded = load_tools(); !loaded)
        return abandon(generation, std::move(loaded).error());
    log.info("🔧 Tools loaded successfully");

    {
        std::lock_guard relock(m_mutex);
        // The server may have gone after it listed its tools; without this second look, connect
        // would report success for a connection already closed.
        if (m_generation != generation || !m_connected)
            return fail(std::string(server_gone_text));
    }
    log.info("🧹 Starting periodic cleanup task for stale requests...");
    // The task owns a shared pointer, so the client lives until run_cleanup returns, which happens
    // once this generation is closed or replaced.
    fw::spawn([self = shared_from_this(), generation] { self->run_cleanup(generation); });
    log.info("Enhanced MCP client connected successfully");
    return {};
}

// Expects the client lock to be held by connect. Members change only after the last step that can
// return an error, so a failed start leaves the earlier state as it was.
Result<std::uint64_t> McpClient::start_server() {
    auto& log = client_log();
    VELTO_TRY(folder, server_folder());
    const LaunchCommand command = launch_command(m_server_path);
    VELTO_TRY(started, start_server_process(command, m_args, folder));
    auto process = std::make_unique<platform::Process>(std::move(started));

    auto in = process->take_stdin();
    if (!in)
        return fail("Failed to get stdin from child process");
    auto out = process->take_stdout();
    if (!out)
        return fail("Failed to get stdout from child process");
    auto err = process->take_stderr();
    if (!err)
        return fail("Failed to get stderr from child process");
    log.info("Got stdio handles from child process");
    VELTO_TRY(check_still_running(*process, m_timings.start_check));

    m_process = std::move(process);
    m_stdin = std::make_shared<Writer>(std::move(*in));
    m_connected = true;
    m_initialized = false;
    // Each started server gets a new number. The reader and the cleanup task carry it and compare
    // it before they change anything in the client.
    const std::uint64_t generation = ++m_generation;
    // The readers start at once, never queued behind other tasks: the handshake and every call
    // wait for the lines they read, and a server whose standard error is not read stalls.
    fw::spawn_now([self = shared_from_this(), generation,
                   pipe = std::make_shared<platform::Pipe>(std::move(*out))] {
        // If the output ends at once, the reader waits in connection_lost for the client lock,
        // which connect releases only after this function has returned.
        self->read_stdout(generation, std::move(*pipe));
    });
    // The shared holder keeps the lambda copyable. The pipe is moved out of it when the task runs,
    // so the task can run only once.
    fw::spawn_now([pipe = std::make_shared<platform::Pipe>(std::move(*err)), secrets = m_secrets] {
        read_server_stderr(std::move(*pipe), secrets);
    });
    return generation;
}

Result<void> McpClient::handshake(std::uint64_t generation) {
    auto& log = client_log();
    log.info("Initializing enhanced MCP connection...");
    Request initialize{
        .jsonrpc = "2.0", .id = json(next_request_id()), .method = "initialize", .params = {}};
    initialize.params =
        json{{"capabilities",
              {{"llm", {{"supportsChat", true}, {"supportsToolChaining", true}}},
               {"prompts", json::object()},
               {"resources", json::object()},
               {"tools", json::object()}}},
             {"clientInfo", {{"name", "Harnu MCP Client - Velto"}, {"version", "1.0.0"}}},
             {"protocolVersion", protocol_version}};
    log.debug("🔄 About to send initialize request...");
    // Waits for the answer, because the notification may only follow it. Only success or failure
    // counts here; the content of the answer is not examined.
    VELTO_TRY(send_request(initialize));
    log.debug("🔄 Initialize request completed, processing result...");

    log.debug("📤 Sending initialized notification...");
    std::shared_ptr<Writer> writer;
    {
        std::lock_guard lock(m_mutex);
        writer = m_stdin;
    }
    // No writer means the connection closed after the answer. The function still succeeds, and the
    // following load_tools then fails as not connected, which abandon turns into the recorded
    // reason.
    if (writer) {
        const std::string notification =
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
        if (auto written = write_line(writer, notification); !written)
            return written;
        log.debug("✅ Initialized notification sent: {}", notification);
    }
    {
        std::lock_guard lock(m_mutex);
        // Without the comparison, a connection lost during the handshake would be marked as ready,
        // and call_tool relies on that mark.
        if (m_generation == generation && m_connected)
            m_initialized = true;
    }
    log.info("Enhanced MCP client initialized successfully");
    return {};
}

// Cleans up after a connect that failed beyond the start of the process and returns the error to
// report.
Error McpClient::abandon(std::uint64_t generation, Error error) {
    std::lock_guard lock(m_mutex);
    // A server that went away in the middle says so, not "not connected".
    if (m_lost_generation == generation && error.kind == ErrorKind::not_connected)
        error = fail(m_lost_reason);
    // By now another connect may have started a newer server, which must not be closed for this
    // one's failure.
    if (m_generation == generation)
        close_connection(disconnected_text);
    return error;
}

Result<void> McpClient::load_tools() {
    auto& log = client_log();
    log.info("Loading available tools...");
    // No "params" member at all: JSON-RPC allows only an object or an array there, and servers
    // built on the official SDK drop a request whose params is null without any answer.
    VELTO_TRY(listed, send_request({.jsonrpc = "2.0",
                                    .id = json(next_request_id()),
                                    .method = "tools/list",
                                    .params = {}}));
    const json& result = listed;
    // An answer without a tools array counts as success and leaves the earlier tool list in place.
    if (!result.is_object() || !result.contains("tools") || !result.at("tools").is_array())
        return {};
    std::vector<records::Tool> tools = records::read_mcp_tools(result.at("tools"));
    std::lock_guard lock(m_mutex);
    m_tools = std::move(tools);
    std::string names;
    for (const auto& tool : m_tools)
        names += (names.empty() ? "" : ", ") + tool.name;
    log.info("Loaded {} tools: {}", m_tools.size(), names);
    return {};
}

void McpClient::disconnect() {
    auto& log = client_log();
    log.info("Disconnecting enhanced MCP client...");
    std::lock_guard lock(m_mutex);
    close_connection(disconnected_text);
    log.info("Enhanced MCP client disconnected");
}

// Takes the writer's lock and, on a timeout, the client lock inside it. A caller must therefore
// not hold the client lock, which is why callers copy the writer under that lock and release it
// before they write.
Result<void> McpClient::write_line(const std::shared_ptr<Writer>& writer, const std::string& line) {
    std::lock_guard lock(writer->mutex);
    auto written = writer->pipe.write_all(line + "\n", m_timings.write_timeout);
    if (!written && written.error().kind == ErrorKind::timed_out) {
        // Part of a line may be in the pipe: the stream is no longer usable.
        client_log().error("MCP server stopped reading its input; closing the connection");
        std::lock_guard client_lock(m_mutex);
        // Closes only the connection this writer belongs to; a late timeout on an old pipe must
        // not end a newer one. Write errors other than a timeout are just returned.
        if (m_stdin == writer)
            close_connection(server_gone_text);
    }
    return written;
}

// Blocks the calling thread until an answer, a failure or the timeout. It must not run on the
// reader thread, which is the one that would deliver the answer.
Result<json> McpClient::send_request(const Request& request) {
    auto& log = client_log();
    std::string key;
    auto slot = std::make_shared<Slot>();
    std::shared_ptr<Writer> writer;
    std::uint64_t generation = 0;
    {
        // One look at the connection: a server that goes away in between is "not connected"
        // here, never a missing stdin.
        std::lock_guard lock(m_mutex);
        if (!m_connected)
            return fail(ErrorKind::not_connected, "MCP client not connected");
        if (!request.id || request.id->is_null())
            return fail("Request must have an ID");
        key = request.id->is_string() ? request.id->get<std::string>() : std::string();
        log.debug("🚀 Sending request {} from thread {}: {}", key, thread_text(), request.method);
        // Registered before the line is written, because a quick server may answer before
        // write_line has returned, and deliver drops an answer whose id it cannot find.
        m_pending[key] = Pending{slot, Clock::now()};
        log.debug("📝 Stored pending request: {} (total pending: {})", key, m_pending.size());
        writer = m_stdin;
        // Kept so that a failed write can be matched below with the loss of this very connection.
        generation = m_generation;
        if (!writer) {
            m_pending.erase(key);
            return fail("stdin not available");
        }
    }
    auto remove_entry = [&] {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(key);
        // The entry may already be gone through close_connection or run_cleanup. Comparing the
        // slot makes sure that only this call's own entry is erased.
        if (found != m_pending.end() && found->second.slot == slot)
            m_pending.erase(found);
    };
    if (auto written = write_line(writer, request_line(request)); !written) {
        remove_entry();  // nothing will answer a request that never reached the server
        // A pipe broken by a server that ended its output meanwhile is that server's leaving.
        std::lock_guard lock(m_mutex);
        // connection_lost records the reason under the same lock. remove_entry has to run before
        // the lock is taken here, since it takes it as well.
        if (m_lost_generation == generation)
            return fail(m_lost_reason);
        return std::move(written).error();
    }
    if (log.should_log(spdlog::level::debug))
        log.debug("✅ JSON-RPC message sent: {}",
                  hide_secrets(format_request_for_log(request), m_secrets));

    log.debug("⏳ Waiting for response to request: {} (shared-state)", key);
    // The clock starts after the write, so time spent on a slow pipe does not shorten the wait for
    // the answer.
    const auto deadline = Clock::now() + m_timings.request_timeout;
    log.debug("🔍 Starting efficient polling for request: {}", key);
    std::optional<Result<json>> content;
    {
        std::unique_lock lock(slot->mutex);
        // Sleeps until put notifies or the deadline passes. The condition is checked first, so an
        // answer that came before the wait is not missed.
        slot->filled.wait_until(lock, deadline, [&] { return slot->content.has_value(); });
        // Taken out under the slot's lock, which is released before remove_entry takes the client
        // lock. close_connection locks the client first and then the slot, so holding both here in
        // the opposite order could deadlock.
        content = std::exchange(slot->content, std::nullopt);
    }
    remove_entry();
    // What was put in may be a result, the server's error, the reason of a closed connection or
    // the cleanup's error; all are passed on as they are.
    if (content) {
        log.debug("✅ Received response via shared state for request: {}", key);
        return std::move(*content);
    }
    log.debug("⏰ Cleaning up timed out request: {}", key);
    log.error("⏰ Request timeout for: {}", request.method);
    return fail("Request timeout for " + request.method);
}

Result<json> McpClient::call_tool(const std::string& name, const json& arguments) {
    auto& log = client_log();
    {
        std::lock_guard lock(m_mutex);
        // Tool calls are refused until the handshake is complete, even though the process is
        // already running and connected.
        if (!m_initialized)
            return fail("MCP client not initialized");
    }
    // The arguments are masked only for the log, first by structure and then as text; the request
    // below carries them unchanged. The level check saves this work when debug logging is off.
    if (log.should_log(spdlog::level::debug))
        log.debug("Calling tool: {} with arguments: {}", name,
                  hide_secrets(records::dump_json(mask_secrets(arguments)), m_secrets));
    Request request{.jsonrpc = "2.0",
                    .id = json(next_request_id()),
                    .method = "tools/call",
                    .params = json{{"arguments", arguments}, {"name", name}}};
    auto result = send_request(request);
    if (result)
        log.debug("Tool call completed successfully");
    return result;
}

void McpClient::read_stdout(std::uint64_t generation, platform::Pipe pipe) {
    auto& log = client_log();
    std::string failure;
    // Whatever stops the reading ends the connection, so no call waits for an answer that can
    // no longer come: the reader (and its buffer) is gone before the calls are answered.
    try {
        // The reader is local to the try block, so it and its pipe are destroyed before
        // connection_lost runs.
        platform::LineReader reader(std::move(pipe), max_server_line);
        for (;;) {
            auto line = reader.read_line();
            if (!line) {
                log.error("Error reading stdout: {}", line.error().message);
                failure = line.error().message;
                break;
            }
            // The end of the output leaves the failure text empty, which connection_lost reports
            // as a closed connection instead of a read error.
            if (!*line)
                break;
            std::string text = line_text(**line);
            if (text.empty())
                continue;
            // A cheap test that separates messages from plain text a server prints on the same
            // stream. Such text is only logged and does not disturb the connection.
            if (text.starts_with('{') && text.find("\"jsonrpc\"") != std::string::npos) {
                if (log.should_log(spdlog::level::debug))
                    log.debug("📥 Server JSON-RPC response: {}", hide_secrets(text, m_secrets));
                // Gets the unmasked line; masking is for the log and would alter the results.
                deliver(text);
            } else {
                log.debug("📟 Server output: {}", hide_secrets(text, m_secrets));
            }
        }
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Reached on every way out of the loop, exceptions included.
    connection_lost(generation, failure);
}

void McpClient::connection_lost(std::uint64_t generation, const std::string& failure) {
    std::lock_guard lock(m_mutex);
    // After a disconnect, or once a newer server runs, the end of this output is expected and
    // needs no action.
    if (generation != m_generation || !m_connected)
        return;
    if (failure.empty())
        client_log().warn("MCP server output ended; the connection is closed");
    else
        client_log().error("MCP server output could not be read ({}); the connection is closed",
                           failure);
    // Recorded before the connection closes and under the same lock, so send_request and abandon
    // can name the real reason once they see it closed.
    m_lost_generation = generation;
    m_lost_reason =
        failure.empty() ? std::string(server_gone_text) : std::string(unreadable_text) + failure;
    close_connection(m_lost_reason);
}

void McpClient::deliver(const std::string& line) {
    auto& log = client_log();
    // A message that carries "method" is the server speaking first, no answer to anything of
    // ours: a request gets "Method not found", a notification is logged.
    if (line.find("\"method\"") != std::string::npos) {
        // The text search only spares most answers a second parse; the tree decides. An answer
        // such as {"id":"req_3","result":{"method":"x"}} passes the search but has no method at
        // its top level, so it goes on as a response.
        auto tree = records::parse_json(line);
        if (tree && tree->is_object() && tree->contains("method")) {
            const json& method = tree->at("method");
            std::string name =
                method.is_string() ? method.get<std::string>() : records::dump_json(method);
            // An id that is not null makes it a request the server waits on; without one it is a
            // notification and must get no reply.
            if (tree->contains("id") && !tree->at("id").is_null()) {
                log.warn("📨 Server sent request {}; answering Method not found", name);
                answer_server_request(tree->at("id"), name);
            } else {
                log.info("📨 Server notification: {}", name);
            }
            return;
        }
    }
    auto response = records::from_text<records::JsonRpcResponse>(line);
    if (!response) {
        log.error("❌ Failed to parse JSON-RPC response: {}", response.error().message);
        return;
    }
    log.debug("🔄 Processing response in task: {}", thread_text());
    if (!response->id || response->id->is_null()) {
        log.error("❌ Response has no ID: {}", records::debug_text(*response));
        return;
    }
    // Our ids are sent as strings, so an id of another type cannot belong to one of our requests.
    if (!response->id->is_string()) {
        log.error("❌ Response ID is not a string: {}", records::dump_json(*response->id));
        return;
    }
    const std::string id = response->id->get<std::string>();
    log.debug("🔍 Looking for pending request with ID: {}", id);
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_pending.find(id);
        // Copying the pointer keeps the slot alive after the lock is released, even if the request
        // times out meanwhile. The entry stays in the table; send_request removes it.
        if (found != m_pending.end())
            slot = found->second.slot;
    }
    // Usual for an answer that arrives after its request has timed out. It is logged and dropped,
    // and the connection stays open.
    if (!slot) {
        log.error("❌ No pending request found for ID: {}", id);
        return;
    }
    log.debug("✅ Found pending request: {}", id);
    Result<json> value = json::object();
    if (response->error) {
        log.error("❌ Response contains error: {}", response->error->message);
        value = fail("MCP Error: " + response->error->message);
    } else {
        log.debug("✅ Response successful");
        // An answer with neither error nor result counts as success with an empty object.
        value = response->result ? *response->result : json::object();
    }
    log.debug("📡 Storing result in shared state for request: {}", id);
    slot->put(std::move(value));
    log.debug("✅ Result stored successfully for request: {}", id);
}

void McpClient::answer_server_request(const json& id, const std::string& method) {
    std::shared_ptr<Writer> writer;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the client lock and used after its release, as write_line takes the
        // writer's lock first.
        writer = m_stdin;
    }
    if (!writer)
        return;
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
    // The id goes back as the JSON value it came as: a number 7 stays 7 and does not become a
    // string.
    records::write_json(line, id);
    line += R"(,"error":{"code":-32601,"message":"Method not found: )";
    std::string escaped;
    records::write_string(escaped, method);
    // write_string adds the surrounding quotes; they are cut off because the name continues a
    // string already open. Its escapes remain, so a quote in the name cannot end the message
    // early.
    line += escaped.substr(1, escaped.size() - 2);
    line += "\"}}";
    // Off the reader thread: a server blocked on its own output must not block our reading.
    auto self = shared_from_this();
    fw::spawn([self, writer, line] { (void)self->write_line(writer, line); });
}

// Holds the client lock except while it sleeps in wait_for, so the table cannot change during a
// pass.
void McpClient::run_cleanup(std::uint64_t generation) {
    auto& log = client_log();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_connected || m_generation != generation) {
            log.debug("🧹 Cleanup task stopping - client disconnected");
            return;
        }
        const auto now = Clock::now();
        std::size_t removed = 0;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            // An entry exactly as old as the limit stays; it has to be older.
            if (now - it->second.created > m_timings.stale_after) {
                // Fills the slot before the entry goes, so a request still waiting wakes with this
                // error. Taking the slot's lock under the client lock follows the usual order.
                it->second.slot->put(fail("Request timed out during cleanup"));
                it = m_pending.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        if (removed)
            log.warn("🧹 Cleaned up {} stale requests (older than {})", removed,
                     duration_text(m_timings.stale_after));
        // Sleeps for one period, or less when the connection closes or is replaced; the check at
        // the top of the loop then ends the task.
        m_changed.wait_for(lock, m_timings.cleanup_period,
                           [&] { return !m_connected || m_generation != generation; });
    }
}

}  // namespace velto::mcp
