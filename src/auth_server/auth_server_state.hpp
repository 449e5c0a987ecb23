#pragma once
// The sign-in callback server's managed state as the set-up step creates it: the port, an
// empty shutdown-signal slot and an empty server-task slot. Only the start and stop commands
// fill and empty the slots, each holding the record lock for its whole run.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/runtime.hpp"
#include "records/result.hpp"

namespace velto::auth_server {

inline constexpr std::uint16_t default_port = 8080;

// A one-shot shutdown channel without payload. The receiving end also completes when the
// sending end is dropped without a send; a send reports whether the receiver still exists.
class ShutdownReceiver;

class ShutdownSender {
public:
    ShutdownSender(ShutdownSender&& other) noexcept = default;
    ShutdownSender& operator=(ShutdownSender&& other) noexcept;
    ShutdownSender(const ShutdownSender&) = delete;
    ShutdownSender& operator=(const ShutdownSender&) = delete;
    ~ShutdownSender();

    // Signals the receiver. False when the receiver is gone (its task has ended); either way
    // the sender is used up.
    bool send();
    // The receiver still exists: the serving task has not ended.
    bool receiver_alive() const;

    struct Channel;

private:
    friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();
    explicit ShutdownSender(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    void fire();

    std::shared_ptr<Channel> m_channel;
};

class ShutdownReceiver {
public:
    ShutdownReceiver(ShutdownReceiver&& other) noexcept = default;
    ShutdownReceiver& operator=(ShutdownReceiver&&) = delete;
    ShutdownReceiver(const ShutdownReceiver&) = delete;
    ShutdownReceiver& operator=(const ShutdownReceiver&) = delete;
    ~ShutdownReceiver();

    // Runs `on_signal` once when the signal comes or the sender is dropped (at once when that
    // has happened already). It runs on the signalling thread.
    void on_signal(std::function<void()> on_signal);

private:
    friend std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();
    explicit ShutdownReceiver(std::shared_ptr<ShutdownSender::Channel> channel)
        : m_channel(std::move(channel)) {}

    std::shared_ptr<ShutdownSender::Channel> m_channel;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel();

// The join handle of the serving task: a thread of its own whose end is normal, or abnormal
// with the fault's text.
class ServerTask {
public:
    // Runs `body` on a new thread. An exception that leaves it is the task's fault.
    explicit ServerTask(std::function<void()> body);
    ServerTask(ServerTask&&) noexcept = default;
    ServerTask& operator=(ServerTask&&) = delete;
    ServerTask(const ServerTask&) = delete;
    ServerTask& operator=(const ServerTask&) = delete;
    ~ServerTask();  // joins

    bool finished() const;
    // Waits for the end; the error is the description of an abnormal end.
    Result<void> join();

private:
    struct Outcome {
        mutable std::mutex mutex;
        bool done = false;
        std::optional<std::string> fault;
    };
    std::shared_ptr<Outcome> m_outcome;
    std::thread m_thread;
};

struct AuthServerState {
    AuthServerState() = default;
    AuthServerState(const AuthServerState&) = delete;
    AuthServerState& operator=(const AuthServerState&) = delete;
    // A server still running at teardown is told to stop before it is waited for, so the
    // process can end and the port is free for the next launch.
    ~AuthServerState();

    std::shared_ptr<fw::Shared<std::optional<ShutdownSender>>> shutdown_tx =
        std::make_shared<fw::Shared<std::optional<ShutdownSender>>>();
    std::shared_ptr<fw::Shared<std::optional<ServerTask>>> server_handle =
        std::make_shared<fw::Shared<std::optional<ServerTask>>>();
    std::uint16_t port = default_port;
};
using SharedAuthServerState = fw::Shared<AuthServerState>;

}  // namespace velto::auth_server
