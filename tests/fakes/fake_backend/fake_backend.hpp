#pragma once
// A stand-in for the maker's backend service: a loopback HTTP server on a port the system
// picks, serving every backend endpoint with a scripted answer and recording each request.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velto::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;   // raw, as sent (percent-encoding kept)
    std::string query;  // raw text after "?", empty when none
    Headers headers;
    std::string body;     // decoded from chunked transfer coding when sent so
    int remote_port = 0;  // the client's side of the connection

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

// One scripted answer.
struct Reply {
    int status = 200;
    std::string body{};
    std::string content_type = "application/json";
    bool content_length = true;  // false: chunked transfer coding, no Content-Length
    // Body offsets at which a new network piece begins (ascending). Pieces are written apart,
    // `piece_gap` between them, so that the client's reads see them separately.
    std::vector<std::size_t> splits{};
    std::chrono::milliseconds piece_gap{5};
    // Offsets at which the body stops, each until the next release_stalls() or shut-down.
    std::vector<std::size_t> stalls{};
    // The connection is closed after this many body bytes, without ending the body.
    std::optional<std::size_t> drop_at{};
    // Hold the whole answer (head included) until release_stalls() or shut-down.
    bool stall_head = false;
    Headers headers{};
};

// The body of a chat stream made of these lines, each followed by "\n".
std::string stream_body(const std::vector<std::string>& lines);

// The certificate (chain) and private key, PEM files, of a fake that speaks HTTPS.
struct TlsIdentity {
    std::string certificate_file;
    std::string key_file;
};

class FakeBackend {
public:
    FakeBackend();                                 // listens at once on 127.0.0.1 and a free port
    explicit FakeBackend(const TlsIdentity& tls);  // the same over TLS
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}", or "https://localhost:{port}" over TLS (the name a test
    // certificate carries).
    std::string base_url() const;

    // Routes: "POST /api/chat", "POST /api/documents/upload", "GET /api/rag/documents",
    // "DELETE /api/documents/{id}", "POST /api/rag/query", "GET /api/rag/health",
    // "POST /api/search", "POST /api/tools/{name}/execute", "GET /api/usage".
    // A route without a script answers its default; an unknown path answers 404.
    void script(const std::string& route, Reply reply);
    // The route's next requests take these replies in turn; the last one answers every request
    // after them.
    void script_sequence(const std::string& route, std::vector<Reply> replies);
    static Reply default_reply(const std::string& route);
    // The route of a request, or empty when it matches none.
    static std::string route_of(std::string_view method, std::string_view raw_path);

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have been recorded; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until a reply is stalled at a stall reached since the last release; false on
    // time-out.
    bool wait_for_stall(std::chrono::milliseconds timeout) const;
    // Stalls reached so far, over all replies.
    std::size_t stalls_reached() const;
    void release_stalls();

    // Called for every recorded request (the executable prints them).
    void on_request(std::function<void(const RecordedRequest&)> observer);

    struct Impl;

private:
    explicit FakeBackend(const std::optional<TlsIdentity>& tls);

    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_tls = false;
};

}  // namespace velto::fakes
