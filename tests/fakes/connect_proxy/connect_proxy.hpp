#pragma once
// A stand-in for an HTTPS proxy on loopback: answers CONNECT with "200 Connection established"
// and relays the bytes of the tunnel to the requested port on 127.0.0.1, or refuses the tunnel
// with a status of its own. Records every CONNECT target.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::fakes {

class ConnectProxy {
public:
    // Listens at once on 127.0.0.1 and a free port. With `refuse_with` (say 403), every
    // CONNECT is answered with that status and no tunnel.
    explicit ConnectProxy(std::optional<int> refuse_with = std::nullopt);
    ~ConnectProxy();  // closes every tunnel and joins its threads
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    std::string url() const;  // "http://127.0.0.1:{port}"
    // "host:port" of each CONNECT received, in order.
    std::vector<std::string> targets() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velto::fakes
