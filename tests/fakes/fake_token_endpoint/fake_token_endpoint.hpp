#pragma once
// A stand-in for the identity provider's token endpoint: a loopback HTTP server on a port the
// system picks (or HTTPS on a given port, 443 inside a test's own network namespace) that
// answers POST /{tenant}/oauth2/v2.0/token with a scripted reply and records every request it
// receives, form body included.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velto::fakes {

struct TokenRequestRecord {
    std::string method;
    std::string path;  // raw, as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct TokenReply {
    int status = 200;
    std::string body =
        R"({"access_token":"fake-access","expires_in":3600,"id_token":"fake-id","token_type":"Bearer"})";
    std::string content_type = "application/json";
    // Hold the answer (head included) until release() or shut-down.
    bool stall = false;
};

class FakeTokenEndpoint {
public:
    FakeTokenEndpoint();  // listens at once on 127.0.0.1 and a free port
    // HTTPS with this certificate (PEM files) on 127.0.0.1 and `port`; port() is 0 when it
    // cannot listen.
    FakeTokenEndpoint(const std::string& cert_file, const std::string& key_file, int port);
    ~FakeTokenEndpoint();
    FakeTokenEndpoint(const FakeTokenEndpoint&) = delete;
    FakeTokenEndpoint& operator=(const FakeTokenEndpoint&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}/{tenant}" ("https://localhost:{port}/{tenant}" over TLS): the
    // authority whose token endpoint this serves.
    std::string authority(std::string_view tenant = "tenant") const;

    // The reply to every token request from now on; other paths answer 404.
    void script(TokenReply reply);
    std::vector<TokenRequestRecord> requests() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    void release();

    struct Impl;

private:
    FakeTokenEndpoint(std::unique_ptr<httplib::Server> server, int port);

    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    bool m_tls = false;
};

}  // namespace velto::fakes
