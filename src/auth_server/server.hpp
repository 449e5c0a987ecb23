#pragma once
// A small HTTP/1.1 server for the sign-in callback: one listener on 127.0.0.1, requests
// answered by the route table, persistent connections, and a graceful shutdown that lets a
// request in progress finish. Reading a request head, writing each reply and the drain at
// shutdown are bounded, and so is the number of open connections: a peer that stops half-way
// through a request, or never reads its replies, holds nothing up for long, and no number of
// peers can take the application's descriptors. At the cap a new connection takes the place of
// the one that has waited longest, so peers that only hold places never keep the browser's
// callback out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "auth_server/auth_server_state.hpp"
#include "auth_server/routes.hpp"
#include "records/result.hpp"

namespace velto::auth_server {

struct ServerSettings {
    // A connection that has sent nothing yet. A browser writes its request as soon as it is
    // connected, and one it opened ahead of need and finds closed it simply opens again; 2 s
    // leaves a heavily loaded machine room, while a silent peer holds a place for less than half
    // the head's limit. The head's limit, when shorter, bounds this one too.
    std::chrono::milliseconds first_byte_timeout{2000};
    std::chrono::milliseconds head_timeout{5000};  // waiting for a complete request head
    // The peer taking each reply, whose write it bounds: a browser on loopback takes the
    // few kilobytes of a page in far less; one that does not is reset.
    std::chrono::milliseconds reply_timeout{5000};
    std::chrono::milliseconds drain_timeout{5000};  // open connections at shutdown
    std::chrono::milliseconds accept_pause{1000};   // after an accept failure that may pass
    // Connections open at once. One more takes the place of the connection that has waited
    // longest for a complete request or for its reply to be taken, which is reset. A browser
    // opens a handful to the callback and sends its request at once, so 32 leaves it room many
    // times over, while the server's share of the process's descriptors (a soft limit of 1,024
    // by default) stays small beside what the page's file commands, the tool server's pipes and
    // the HTTP client need.
    std::size_t max_connections = 32;
};

struct ListenerError {
    std::string text;  // "error creating server listener: {system text}"
    bool address_in_use = false;
};

class BoundServer {
public:
    // Creates, binds (SO_REUSEADDR, never SO_REUSEPORT) and listens on 127.0.0.1:port.
    static Result<std::unique_ptr<BoundServer>, ListenerError> bind(std::uint16_t port,
                                                                    Routes routes,
                                                                    ServerSettings settings = {});
    ~BoundServer();
    BoundServer(const BoundServer&) = delete;
    BoundServer& operator=(const BoundServer&) = delete;

    // "127.0.0.1:8080", as the listener reports it.
    const std::string& local_address() const;

    // The serving task: answers requests until the shutdown signal, then drains and returns.
    // Also returns when the listener fails for good (the error goes to the HTTP layer's log).
    void serve(ShutdownReceiver shutdown);

    struct Impl;

private:
    explicit BoundServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velto::auth_server
