#pragma once
// A stand-in for the identity provider's token endpoint: a loopback HTTP server on a port the
// system picks that answers POST /{tenant}/oauth2/v2.0/token with a scripted reply and records
// every request it receives, form body included.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    ~FakeTokenEndpoint();
    FakeTokenEndpoint(const FakeTokenEndpoint&) = delete;
    FakeTokenEndpoint& operator=(const FakeTokenEndpoint&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:{port}/{tenant}": the authority whose token endpoint this serves.
    std::string authority(std::string_view tenant = "tenant") const;

    // The reply to every token request from now on; other paths answer 404.
    void script(TokenReply reply);
    std::vector<TokenRequestRecord> requests() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    void release();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace velto::fakes
