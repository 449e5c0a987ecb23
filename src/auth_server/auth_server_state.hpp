#pragma once
// The sign-in callback server's managed state as the set-up step creates it: the port, an
// empty shutdown-signal slot and an empty server-task slot. The server itself fills the slots.

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "framework/runtime.hpp"

namespace velto::auth_server {

inline constexpr std::uint16_t default_port = 8080;

struct AuthServerState {
    std::uint16_t port = default_port;
    std::shared_ptr<fw::Shared<std::optional<std::shared_ptr<fw::Signal>>>> shutdown_signal =
        std::make_shared<fw::Shared<std::optional<std::shared_ptr<fw::Signal>>>>();
    std::shared_ptr<fw::Shared<std::optional<std::thread>>> server_task =
        std::make_shared<fw::Shared<std::optional<std::thread>>>();
};
using SharedAuthServerState = fw::Shared<AuthServerState>;

}  // namespace velto::auth_server
