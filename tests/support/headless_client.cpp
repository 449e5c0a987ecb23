/*
 * Runs the headless program as a child process in a folder tree of its own and talks to it in JSON
 * lines. Requests go to its stdin with an id; one thread sorts its stdout into answers, events and
 * stray lines, and another collects its stderr as the log. Both store under m_mutex and signal
 * m_changed, on which the waiting methods sleep until their item arrives, the stream closes or
 * time runs out. Writes to stdin have a mutex of their own. The destructor ends the child before
 * it joins the threads and removes the folder.
 */
#include "tests/support/headless_client.hpp"

#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "records/json.hpp"

namespace velto::test {

std::string headless_program() {
    return VELTO_HEADLESS_BINARY;
}

std::string make_temp_folder(std::string_view stem) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / std::string(stem)).string() + "-XXXXXX";
    // mkdtemp creates the folder and writes its final name over the X's in this same buffer, so
    // pattern is the real path afterwards. An empty result means failure.
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

void remove_tree(const std::string& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    // The error code overload reports failures without throwing, so a cleanup that fails part way
    // does not disturb the caller, the destructor among them.
    std::filesystem::remove_all(path, ignored);
}

Result<std::unique_ptr<HeadlessClient>> HeadlessClient::start(HeadlessStartOptions options) {
    // A world passed in belongs to the caller and outlives the client; only one made here is
    // removed, also when the start fails.
    bool owns = !options.world;
    std::string world = options.world.value_or(make_temp_folder("velto-headless"));
    if (world.empty())
        return fail("cannot create a temporary folder");
    for (const char* sub : {"hkcu", "hklm", "instance", "config", "data", "cache", "tmp"})
        std::filesystem::create_directories(std::filesystem::path(world) / sub);
    // Replacing the mode leaves the owner alone with access, whatever the umask allowed at
    // creation.
    std::filesystem::permissions(std::filesystem::path(world) / "instance",
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);

    platform::ProcessOptions process{.program = options.program, .args = options.args};
    process.working_directory = options.working_directory.value_or(world);
    // Settings, data, cache and temporary files are all pointed into the world, so a run does not
    // depend on the user's own.
    process.environment = {
        {"VELTO_REGISTRY_HKCU", world + "/hkcu"},
        {"VELTO_REGISTRY_HKLM", world + "/hklm"},
        {"VELTO_INSTANCE_DIR", world + "/instance"},
        {"XDG_CONFIG_HOME", world + "/config"},
        {"XDG_DATA_HOME", world + "/data"},
        {"XDG_CACHE_HOME", world + "/cache"},
        {"XDG_RUNTIME_DIR", world},
        {"TMPDIR", world + "/tmp"},
        {"NO_COLOR", "1"},
        {"VELTO_UPDATE_CHECK_DELAY_MS", std::nullopt},
        {"VELTO_LOG", std::nullopt},
    };
    for (auto& entry : options.environment)
        process.environment.push_back(std::move(entry));
    auto started = platform::Process::start(process);
    if (!started) {
        if (owns)
            remove_tree(world);
        return std::move(started).error();
    }
    if (options.open_files_limit) {
        // Soft and hard limit are equal, so the child cannot raise its soft limit again.
        const rlimit limit{.rlim_cur = *options.open_files_limit,
                           .rlim_max = *options.open_files_limit};
        if (::prlimit(started->pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) {
            // The message is taken from errno first, because the cleanup calls below may overwrite
            // it.
            const std::string why = std::system_category().message(errno);
            started->kill_and_reap();
            if (owns)
                remove_tree(world);
            return fail("cannot limit the child's open descriptors: " + why);
        }
    }
    std::unique_ptr<HeadlessClient> client(
        new HeadlessClient(std::move(started).value(), std::move(world), owns));
    return client;
}

HeadlessClient::HeadlessClient(platform::Process process, std::string world, bool owns_world)
    : m_process(std::move(process)), m_world(std::move(world)), m_owns_world(owns_world) {
    // The pipes are taken before the threads start, as read_errors uses m_errors at once. The
    // stdout pipe moves into its thread, while stderr stays a member because log_text reads it
    // too.
    m_stdin = m_process.take_stdin();
    auto out = m_process.take_stdout();
    m_errors = std::move(*m_process.take_stderr());
    m_out_thread = std::thread([this, pipe = std::move(*out)]() mutable {
        read_output(platform::LineReader(std::move(pipe), max_child_line));
    });
    m_err_thread = std::thread([this] { read_errors(); });
}

HeadlessClient::~HeadlessClient() {
    {
        // Closing stdin tells the child to end; the lock keeps that from happening in the middle
        // of a send_line.
        std::lock_guard lock(m_write_mutex);
        m_stdin.reset();
    }
    // A child that is still running after the bound, or whose wait failed, is killed, so the wait
    // after it can finish.
    if (auto status = m_process.wait_for(hang_bound()); !status || !*status)
        (void)m_process.kill();
    (void)m_process.wait();
    // The readers stop once their pipes close, hence after the child's end. They use this object's
    // members and must be joined before those go; wait_exit may have done so already.
    if (m_out_thread.joinable())
        m_out_thread.join();
    if (m_err_thread.joinable())
        m_err_thread.join();
    if (m_owns_world)
        remove_tree(m_world);
}

void HeadlessClient::write_line(const json& line) {
    send_line(records::dump_json(line));
}

void HeadlessClient::send_line(std::string_view text) {
    // Text and newline go out under one lock, so lines from several threads cannot mix. A failed
    // write is not reported here; the caller notices it by the answer that never comes.
    std::lock_guard lock(m_write_mutex);
    if (m_stdin && m_stdin->write_all(text, hang_bound()))
        (void)m_stdin->write_all("\n", hang_bound());
}

std::int64_t HeadlessClient::reserve_id() {
    std::lock_guard lock(m_mutex);
    return m_next_id++;
}

void HeadlessClient::read_output(platform::LineReader reader) {
    while (true) {
        auto line = reader.read_line();
        if (!line || !*line)
            break;
        // Parsing happens before the lock is taken, so a long line does not hold up the waiting
        // callers.
        auto parsed = records::parse_json(**line);
        std::lock_guard lock(m_mutex);
        if (!parsed || !parsed->is_object()) {
            m_stray.push_back(**line);
        } else if (parsed->contains("event")) {
            // This test comes first, so a line with both "event" and "id" is an event. A name that
            // is not a string becomes empty, a missing payload null.
            m_events.push_back({(*parsed)["event"].is_string()
                                    ? (*parsed)["event"].get<std::string>()
                                    : std::string(),
                                parsed->contains("payload") ? (*parsed)["payload"] : json()});
            // Runs parallel to m_events: one flag per event, set when wait_event hands that event
            // out.
            m_taken.push_back(false);
        } else if (parsed->contains("id") && (*parsed)["id"].is_number_integer() &&
                   (parsed->contains("ok") || parsed->contains("err") ||
                    parsed->contains("bytes") || parsed->contains("error"))) {
            Answer answer;
            // Records how many events came before this answer, so a test can check their order.
            answer.events_before = m_events.size();
            const json& body = *parsed;
            if (body.contains("ok")) {
                answer.ok = true;
                answer.value = body["ok"];
            } else if (body.contains("bytes")) {
                answer.ok = true;
                answer.bytes = true;
                answer.value = body["bytes"];
            } else if (body.contains("err")) {
                // A string error is kept as it is; any other value is kept as its JSON text.
                answer.error = body["err"].is_string() ? body["err"].get<std::string>()
                                                       : records::dump_json(body["err"]);
            } else {
                answer.error = "host refused the line: " + records::dump_json(body["error"]);
            }
            m_answers[body["id"].get<std::int64_t>()] = std::move(answer);
        } else {
            m_stray.push_back(**line);
        }
        m_changed.notify_all();
    }
    // Set under the lock and announced, so that waiters give up at once instead of sitting out
    // their timeouts.
    std::lock_guard lock(m_mutex);
    m_output_closed = true;
    m_changed.notify_all();
}

namespace {

// poll() for one descriptor, repeated when interrupted; the events that came (0 for none).
short poll_one(int fd, int timeout_ms) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // A failed poll counts as an event, so the caller goes on to read and meets the error there.
    return ready < 0 ? POLLERR : entry.revents;
}

}  // namespace

// Only ever read under m_mutex, and only once poll() says a read will not block: so whoever
// holds the lock can take everything the application has written so far.
void HeadlessClient::drain_errors_locked() const {
    char buffer[4096];
    // A timeout of 0 only asks what is there now. At the end of the stream poll still reports an
    // event, and the read of 0 bytes then sets the closed flag.
    while (!m_errors_closed && poll_one(m_errors.fd(), 0) != 0) {
        ssize_t got = ::read(m_errors.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            m_errors_closed = true;
        else
            m_log.append(buffer, static_cast<std::size_t>(got));
        m_changed.notify_all();
    }
}

// The endless wait is done without the lock, so log_text can drain the pipe meanwhile. If it took
// everything first, the drain here finds nothing and the loop waits again.
void HeadlessClient::read_errors() {
    while (true) {
        (void)poll_one(m_errors.fd(), -1);
        std::lock_guard lock(m_mutex);
        drain_errors_locked();
        if (m_errors_closed)
            break;
    }
}

// Returns without waiting; the id is for wait_answer, so several calls can be under way together.
std::int64_t HeadlessClient::send(std::string_view command, json args, CallOptions options) {
    const std::int64_t id = reserve_id();
    json line = {{"id", id}, {"cmd", std::string(command)}, {"args", std::move(args)}};
    if (options.window)
        line["window"] = *options.window;
    if (options.origin)
        line["origin"] = *options.origin;
    if (options.headers)
        line["headers"] = *options.headers;
    write_line(line);
    return id;
}

Answer HeadlessClient::wait_answer(std::int64_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    bool arrived = m_changed.wait_for(lock, timeout,
                                      [&] { return m_answers.count(id) != 0 || m_output_closed; });
    // Looked up even after a timeout or a closed stream, since the answer may have come just
    // before. It is taken out of the map, so a second wait for the same id finds nothing.
    if (auto found = m_answers.find(id); found != m_answers.end()) {
        Answer answer = std::move(found->second);
        m_answers.erase(found);
        return answer;
    }
    Answer missing;
    // With no answer in the map, a wait that ended early can only mean that the output closed.
    missing.error = arrived ? "velto-headless ended without answering call " + std::to_string(id)
                            : "no answer to call " + std::to_string(id) + " in time";
    return missing;
}

Answer HeadlessClient::call(std::string_view command, json args, CallOptions options) {
    // Copied first, because options is moved into send within the same expression.
    auto timeout = options.timeout;
    return wait_answer(send(command, std::move(args), std::move(options)), timeout);
}

Answer HeadlessClient::call_bytes(std::string_view command, std::string_view base64,
                                  CallOptions options) {
    std::int64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
    }
    // The payload goes in as given, already encoded, under "bytes" in place of "args".
    json line = {{"id", id}, {"cmd", std::string(command)}, {"bytes", std::string(base64)}};
    if (options.window)
        line["window"] = *options.window;
    if (options.origin)
        line["origin"] = *options.origin;
    if (options.headers)
        line["headers"] = *options.headers;
    write_line(line);
    return wait_answer(id, options.timeout);
}

void HeadlessClient::script_dialog(json answer) {
    // Carries no id, so no answer is awaited; it reaches the child ahead of later requests because
    // they share one pipe.
    write_line({{"dialog", std::move(answer)}});
}

Answer HeadlessClient::query(std::string_view what, std::optional<std::string> window) {
    std::int64_t id;
    {
        std::lock_guard lock(m_mutex);
        id = m_next_id++;
    }
    json line = {{"id", id}, {"query", std::string(what)}};
    if (window)
        line["window"] = *window;
    write_line(line);
    return wait_answer(id, hang_bound());
}

std::optional<json> HeadlessClient::wait_event(std::string_view name,
                                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    std::optional<json> found;
    // Takes the oldest event of that name not yet handed out: with two of them recorded, two waits
    // return them in order and a third waits for a new one. The flag is set inside the condition,
    // under the lock, so two waiters never get the same event.
    m_changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (!m_taken[i] && m_events[i].name == name) {
                m_taken[i] = true;
                found = m_events[i].payload;
                return true;
            }
        }
        return m_output_closed;
    });
    return found;
}

std::vector<EventRecord> HeadlessClient::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::size_t HeadlessClient::event_count(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // Events already handed out by wait_event count as well.
    for (const auto& event : m_events)
        count += event.name == name;
    return count;
}

Result<platform::ExitStatus> HeadlessClient::finish(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(m_write_mutex);
        m_stdin.reset();
    }
    return wait_exit(timeout);
}

Result<platform::ExitStatus> HeadlessClient::wait_exit(std::chrono::milliseconds timeout) {
    // On a timeout the child keeps running and the threads stay unjoined; a later call or the
    // destructor deals with them.
    auto status = m_process.wait_for(timeout);
    if (!status)
        return std::move(status).error();
    if (!*status)
        return fail("velto-headless did not end in time");
    // Joining before the return means that everything the readers took in is recorded when the
    // caller looks.
    if (m_out_thread.joinable())
        m_out_thread.join();
    if (m_err_thread.joinable())
        m_err_thread.join();
    return **status;
}

std::string HeadlessClient::log_text() const {
    std::lock_guard lock(m_mutex);
    // Fetches what is still in the pipe, so text the child has already written is included even if
    // the reader thread has not run yet.
    drain_errors_locked();
    return m_log;
}

bool HeadlessClient::wait_log(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const auto holds = [&] { return m_log.find(text) != std::string::npos; };
    // The whole log is searched, so text that came before the call counts at once. The check is
    // repeated afterwards because the wait also ends when stderr closes.
    m_changed.wait_for(lock, timeout, [&] { return holds() || m_errors_closed; });
    return holds();
}

std::vector<std::string> HeadlessClient::stray_lines() const {
    std::lock_guard lock(m_mutex);
    return m_stray;
}

}  // namespace velto::test
