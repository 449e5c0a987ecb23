/*
 * Serves scripted or default HTTP answers on loopback and records what clients send. One catch-all
 * handler turns a request into a record, maps its method and path to a route, picks the reply and
 * sends it whole or in timed pieces. httplib's threads run that handler while the owner scripts
 * routes, waits for requests and releases held replies from outside. Both sides meet in one state
 * block, guarded by a mutex, with a condition variable announcing new requests, stalls, releases
 * and shut-down.
 */
#include "fake_backend.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace velto::fakes {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // The size check comes first because std::equal reads as many characters from b as a has. The
    // casts matter because tolower() is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct DefaultRoute {
    std::string_view route;
    int status;
    std::string_view content_type;
    bool content_length;
    std::string_view body;
};

// Used twice: default_reply() takes its answers from here, and route_of() matches fixed paths
// against it. A new fixed path needs only an entry, while a path with a {placeholder} also needs
// its own branch in route_of().
constexpr DefaultRoute k_defaults[] = {
    {"POST /api/chat", 200, "text/event-stream", false,
     "data: {\"content\":\"Hello\",\"done\":false}\n"
     "data: {\"done\":true,\"inputTokens\":1,\"outputTokens\":1,\"totalTokens\":2}\n"},
    {"POST /api/documents/upload", 200, "application/json", true,
     R"({"documentId":1,"title":"Document","totalChunks":1,"status":"processed","message":"Uploaded"})"},
    {"GET /api/rag/documents", 200, "application/json", true, R"({"documents":[]})"},
    {"DELETE /api/documents/{id}", 204, "application/json", true, ""},
    {"POST /api/rag/query", 200, "application/json", true,
     R"({"answer":"","sources":[],"confidence":"high","suggestedQuestions":[]})"},
    {"GET /api/rag/health", 200, "application/json", true, R"({"status":"healthy"})"},
    {"POST /api/search", 200, "application/json", true, R"({"organic":[]})"},
    {"POST /api/tools/{name}/execute", 200, "application/json", true, R"({"ok":true})"},
    {"GET /api/usage", 200, "application/json", true,
     R"({"userId":"user","tokensUsed":0,"tokenLimit":100,"remainingTokens":100,"usagePercentage":0})"},
};

// One path segment between two slashes: non-empty, no further slash.
bool is_segment(std::string_view text) {
    return !text.empty() && text.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name))
            return value;
    return std::nullopt;
}

// Shows whether a client sent a header twice, which header() hides by returning the first; 0 when
// it is absent.
std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// The added newlines count in the offsets of splits, stalls and drop_at: for lines "a" and "b" the
// second line starts at offset 2.
std::string stream_body(const std::vector<std::string>& lines) {
    std::string body;
    for (const auto& line : lines) {
        body += line;
        body += '\n';
    }
    return body;
}

std::string FakeBackend::route_of(std::string_view method, std::string_view path) {
    const std::string key = std::string(method) + " " + std::string(path);
    for (const auto& d : k_defaults)
        if (d.route == key && d.route.find('{') == std::string_view::npos)
            return key;
    // 15 is the length of "/api/documents/". "/api/documents/42" leaves "42" and matches; an empty
    // rest or "4/2" does not. The path is still percent-encoded, so "a%2Fb" counts as one segment.
    if (method == "DELETE" && path.starts_with("/api/documents/") && is_segment(path.substr(15)))
        return "DELETE /api/documents/{id}";
    // 11 and 8 are the lengths of "/api/tools/" and "/execute". The size check rejects
    // "/api/tools/execute", 18 characters long, where prefix and suffix share a slash and 18 - 19
    // would wrap. "/api/tools/search/execute" has 25, leaving the 6 of "search".
    if (method == "POST" && path.starts_with("/api/tools/") && path.ends_with("/execute") &&
        path.size() > 11 + 8 && is_segment(path.substr(11, path.size() - 11 - 8)))
        return "POST /api/tools/{name}/execute";
    return {};
}

// Expects a route as route_of() spells it, not a raw path. Any other text, including the empty
// route of an unknown path, gets the 404.
Reply FakeBackend::default_reply(const std::string& route) {
    for (const auto& d : k_defaults) {
        if (d.route == route) {
            Reply reply;
            reply.status = d.status;
            reply.content_type = std::string(d.content_type);
            reply.content_length = d.content_length;
            reply.body = std::string(d.body);
            return reply;
        }
    }
    Reply missing;
    missing.status = 404;
    missing.body = R"({"error":{"message":"No such endpoint"}})";
    return missing;
}

struct FakeBackend::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::vector<Reply>> scripts;  // taken in turn; the last one repeats
    // Requests answered from the route's script since it was last set; the index of its next
    // reply.
    std::map<std::string, std::size_t> served;
    std::vector<RecordedRequest> recorded;
    std::function<void(const RecordedRequest&)> observer;
    // A counter rather than a flag, so that one release frees the stalls waiting now and leaves
    // later ones to hold.
    std::uint64_t release_generation = 0;
    // Replies held at this moment, whereas reached below only grows.
    std::size_t stalled = 0;
    std::size_t reached = 0;
    std::size_t reached_at_release = 0;  // stalls reached before the last release
    bool stopping = false;

    // Blocks until release_stalls() or shut-down.
    void stall() {
        std::unique_lock lock(mutex);
        // Read under the lock that wait() gives up, so a release cannot slip in unnoticed between
        // this line and the wait.
        const auto generation = release_generation;
        ++stalled;
        ++reached;
        changed.notify_all();
        changed.wait(lock, [&] { return stopping || release_generation != generation; });
        --stalled;
    }

    // Writes the body in its scripted pieces. False when the connection is to be dropped.
    bool write_body(const Reply& reply, httplib::DataSink& sink) {
        // The set sorts the offsets and merges duplicates, and each pass writes from the previous
        // cut to the next. With a body of 10 bytes, splits {4} and stalls {7}, it writes 0-4,
        // sleeps for piece_gap, writes 4-7, stalls, then writes 7-10.
        std::set<std::size_t> cuts(reply.splits.begin(), reply.splits.end());
        cuts.insert(reply.stalls.begin(), reply.stalls.end());
        if (reply.drop_at)
            cuts.insert(*reply.drop_at);
        // The end of the body is a cut too, or the bytes after the last scripted offset would
        // never be written.
        cuts.insert(reply.body.size());
        std::size_t offset = 0;
        for (std::size_t cut : cuts) {
            if (cut > reply.body.size())
                break;
            if (reply.drop_at && offset == *reply.drop_at)
                return false;
            if (std::find(reply.stalls.begin(), reply.stalls.end(), offset) != reply.stalls.end())
                stall();
            // The binary search relies on splits being in ascending order; stalls may be in any
            // order.
            if (offset > 0 && std::binary_search(reply.splits.begin(), reply.splits.end(), offset))
                std::this_thread::sleep_for(reply.piece_gap);
            {
                // Checked after the stall and the sleep, since shut-down may have begun during
                // either.
                std::lock_guard lock(mutex);
                if (stopping)
                    return false;
            }
            if (cut > offset && !sink.write(reply.body.data() + offset, cut - offset))
                return false;
            offset = cut;
        }
        // A drop at or past the end never comes up in the loop. In a chunked reply, returning
        // false here still leaves out the end marker; with a Content-Length the body is already
        // complete.
        if (reply.drop_at && *reply.drop_at >= reply.body.size() && !reply.content_length)
            return false;
        return true;
    }

    // Runs on httplib's threads, possibly several at once, so shared state is touched only under
    // the mutex.
    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest record;
        record.method = req.method;
        const std::string& target = req.target;
        // "/api/usage?day=1" gives the path "/api/usage" and the query "day=1". Without a "?",
        // mark is npos and substr() takes the whole target.
        auto mark = target.find('?');
        record.path = target.substr(0, mark);
        if (mark != std::string::npos)
            record.query = target.substr(mark + 1);
        for (const auto& [key, value] : req.headers) {
            // httplib adds these itself; they were not sent.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
                key == "LOCAL_PORT")
                continue;
            record.headers.emplace_back(key, value);
        }
        record.body = req.body;
        record.remote_port = req.remote_port;

        const std::string route = route_of(record.method, record.path);
        Reply reply;
        std::function<void(const RecordedRequest&)> observer_copy;
        {
            std::lock_guard lock(mutex);
            auto found = scripts.find(route);
            // An empty script falls back to the default reply, which also keeps size() - 1 below
            // from wrapping.
            if (found != scripts.end() && !found->second.empty()) {
                const std::size_t turn = served[route]++;
                // With three replies the turns 0, 1, 2, 3 pick the replies 0, 1, 2, 2.
                reply = found->second[std::min(turn, found->second.size() - 1)];
            } else {
                reply = default_reply(route);
            }
            // Recorded before the answer is sent, so a client that has its reply can count on its
            // request being in requests().
            recorded.push_back(record);
            observer_copy = observer;
            changed.notify_all();
        }
        // Called on a copy and outside the lock, so the observer may itself call methods such as
        // requests(). Concurrent requests can run it in parallel, so it must guard its own data.
        if (observer_copy)
            observer_copy(record);
        // httplib sends the head only after this handler returns, so blocking here holds
        // everything back. The request is already recorded, and wait_for_requests() does not wait
        // for the release.
        if (reply.stall_head)
            stall();

        res.status = reply.status;
        for (const auto& [key, value] : reply.headers)
            res.set_header(key.c_str(), value);
        const bool plain = reply.splits.empty() && reply.stalls.empty() && !reply.drop_at;
        if (plain && reply.content_length) {
            res.set_content(reply.body, reply.content_type.c_str());
            if (reply.body.empty())
                res.set_header("Content-Length", "0");
            return;
        }
        // httplib calls the providers below after this function has returned, so they share
        // ownership of the reply.
        auto shared = std::make_shared<Reply>(std::move(reply));
        if (shared->content_length) {
            res.set_content_provider(
                shared->body.size(), shared->content_type.c_str(),
                [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // write_body() sends the whole body in the call for offset 0.
                    if (offset != 0)
                        return true;
                    return write_body(*shared, sink);
                });
        } else {
            res.set_chunked_content_provider(shared->content_type.c_str(),
                                             [this, shared](std::size_t, httplib::DataSink& sink) {
                                                 // False drops the connection with the body
                                                 // unfinished; done() is what sends the closing chunk
                                                 // of a complete one.
                                                 if (!write_body(*shared, sink))
                                                     return false;
                                                 sink.done();
                                                 return true;
                                             });
        }
    }
};

FakeBackend::FakeBackend() : FakeBackend(std::nullopt) {}

// The explicit optional selects the private constructor; passing tls on directly would pick this
// same one again.
FakeBackend::FakeBackend(const TlsIdentity& tls) : FakeBackend(std::optional<TlsIdentity>(tls)) {}

FakeBackend::FakeBackend(const std::optional<TlsIdentity>& tls) : m_impl(std::make_unique<Impl>()) {
    if (tls) {
        auto secure = std::make_unique<httplib::SSLServer>(tls->certificate_file.c_str(),
                                                           tls->key_file.c_str());
        // An unusable certificate or key leaves the server pointer null, which the destructor
        // checks for.
        if (!secure->is_valid())
            return;  // port() stays 0
        m_impl->server = std::move(secure);
        m_tls = true;
    } else {
        m_impl->server = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        m_impl->handle(req, res);
    };
    // The pattern matches any path, so unknown ones are recorded as well and get their 404 from
    // default_reply().
    m_impl->server->Get(".*", handler);
    m_impl->server->Post(".*", handler);
    m_impl->server->Delete(".*", handler);
    m_impl->server->Put(".*", handler);
    m_impl->server->Patch(".*", handler);
    // Raises the body limit to 4 GiB (2^32 bytes) for large uploads.
    m_impl->server->set_payload_max_length(std::size_t{1} << 32);
    // Bounds how long shut-down waits for an idle kept-alive connection.
    m_impl->server->set_keep_alive_timeout(1);
    // Answers go out in several writes; without TCP_NODELAY (inherited by accepted sockets)
    // every reused connection waits ~40 ms on the client's delayed ACK.
    m_impl->server->set_socket_options([](socket_t sock) {
        int one = 1;
        // This callback replaces httplib's default one, so address reuse has to be set here too.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    m_port = m_impl->server->bind_to_any_port("127.0.0.1");
    // Without a port no thread is started, and callers recognise the failure by port() <= 0.
    if (m_port <= 0)
        return;
    m_impl->thread = std::thread([this] { m_impl->server->listen_after_bind(); });
    // stop() before the accept loop has started would be lost, so wait for it to run.
    while (!m_impl->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Held replies are woken before stop(): the listening thread waits for running handlers, so a
// reply still stalled would block the join for good.
FakeBackend::~FakeBackend() {
    if (!m_impl->server)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    m_impl->server->stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FakeBackend::base_url() const {
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(m_port);
}

void FakeBackend::script(const std::string& route, Reply reply) {
    script_sequence(route, {std::move(reply)});
}

// Replaces the earlier script and starts again at the first reply. The route must be spelled as
// route_of() returns it: a script for "DELETE /api/documents/42" is never found, one for "DELETE
// /api/documents/{id}" is.
void FakeBackend::script_sequence(const std::string& route, std::vector<Reply> replies) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts[route] = std::move(replies);
    m_impl->served[route] = 0;
}

std::vector<RecordedRequest> FakeBackend::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->recorded;
}

// Counts from construction, not from the previous call, so to wait for one more request pass the
// number already seen plus one.
bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout,
                                    [&] { return m_impl->recorded.size() >= count; });
}

bool FakeBackend::wait_for_stall(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // Only a stall reached since the last release counts: the one just released may not have
    // woken yet.
    return m_impl->changed.wait_for(lock, timeout, [&] {
        // After one stall and its release, reached and reached_at_release are both 1, so the
        // result is false even if stalled is still 1. The next stall raises reached to 2.
        return m_impl->stalled > 0 && m_impl->reached > m_impl->reached_at_release;
    });
}

std::size_t FakeBackend::stalls_reached() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->reached;
}

// Frees only the replies held now. A call made while none is held does not let a later stall
// through, because that one reads the new generation first.
void FakeBackend::release_stalls() {
    std::lock_guard lock(m_impl->mutex);
    ++m_impl->release_generation;
    m_impl->reached_at_release = m_impl->reached;
    m_impl->changed.notify_all();
}

// Earlier requests are not replayed, and a request that has already copied the previous observer
// still calls that one.
void FakeBackend::on_request(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->observer = std::move(observer);
}

}  // namespace velto::fakes
