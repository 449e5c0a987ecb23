#pragma once
// A small HTTP/1.1 server for the sign-in callback: one listener on 127.0.0.1, requests
// answered by the route table, persistent connections, and a graceful shutdown that lets a
// request in progress finish. Reading a request head and the drain at shutdown are bounded,
// so a peer that stops half-way through a request holds nothing up for long.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "auth_server/auth_server_state.hpp"
#include "auth_server/routes.hpp"

namespace velto::auth_server {

struct ServerSettings {
    std::chrono::milliseconds head_timeout{5000};   // waiting for a complete request head
    std::chrono::milliseconds drain_timeout{5000};  // open connections at shutdown
    std::chrono::milliseconds accept_pause{1000};   // after an accept failure that may pass
};

struct ListenerError {
    std::string text;  // "error creating server listener: {system text}"
    bool address_in_use = false;
};

class BoundServer {
public:
    // Creates, binds (SO_REUSEADDR, never SO_REUSEPORT) and listens on 127.0.0.1:port.
    static std::variant<std::unique_ptr<BoundServer>, ListenerError> bind(
        std::uint16_t port, Routes routes, ServerSettings settings = {});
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
