#pragma once
// A small blocking HTTP client over libcurl. One HttpClient keeps one connection cache (shared
// by every request it makes, from any thread), fixed request, connect and stall time-outs, TCP
// keep-alive, no redirects, certificate and host checks always on, and the system's proxy
// variables (a proxy's own answer to CONNECT is never taken for the server's).
// Trusted authorities: the system's store, or the file that CURL_CA_BUNDLE or SSL_CERT_FILE
// names (read when the client is built).
// A response body is read piece by piece as the network delivers it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/url.hpp"
#include "records/result.hpp"

namespace velto::platform {

// A failure below the HTTP status: the request could not be built or sent, no answer head
// came, or the body could not be read. The error of the client's Results: its callers decide by
// where it arose and whether it timed out.
struct TransportError {
    std::string message{};      // one line for users of the error
    std::string description{};  // the detailed form: class, library code and detail
    bool timeout = false;       // connect or request time-out, or one the system reported
    bool connect = false;       // arose while the connection was set up (lookup, connect, TLS)
    bool request = false;       // arose while sending or awaiting the answer
};

// A body produced on demand: each call answers the next piece, or nothing at the end.
using PullSource = std::function<std::optional<std::string>()>;

struct HttpRequest {
    std::string method = "GET";
    // An http or https URL: a text, which is parsed (platform/url.hpp), or one built from a
    // parse, for a path segment that a text cannot carry ("%2E%2E" in a text is a dot
    // segment). What is sent is the URL serialised without the fragment, never the text.
    std::variant<std::string, Url> url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // No body, a whole body (text or bytes, its length announced), or a pulled body sent
    // chunked without a Content-Length.
    std::variant<std::monostate, std::string, std::vector<std::uint8_t>, PullSource> body{};
};

struct HttpOptions {
    std::optional<std::chrono::milliseconds> request_timeout{};  // start of request to end of body
    std::optional<std::chrono::milliseconds> connect_timeout{};
    // A transfer that receives (or sends) nothing for this long is aborted as a time-out.
    std::optional<std::chrono::seconds> stall_timeout{};
    // A body longer than this fails while it is read ("... is larger than N bytes"), also when
    // the answer announces a longer Content-Length.
    std::optional<std::uint64_t> max_body_bytes{};
};

class HttpResponse {
public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // The announced Content-Length, when the answer has one.
    std::optional<std::uint64_t> content_length() const;
    // The first header of that name (case-insensitive), when present.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body as delivered; nothing at the end of the body.
    Result<std::optional<std::string>, TransportError> next_piece();
    // The rest of the body as one text.
    Result<std::string, TransportError> read_all();

    struct Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the answer's head. Thread-safe.
    Result<HttpResponse, TransportError> send(HttpRequest request);

    const HttpOptions& options() const;

    struct Shared;

private:
    HttpOptions m_options;
    std::string m_ca_bundle;  // empty: the system's store
    std::shared_ptr<Shared> m_shared;
};

// The registry's reason phrase for a status code, "<unknown status code>" when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found".
std::string status_text(int status);

}  // namespace velto::platform
