/*
 * Provides a one-shot signal between threads and a thread whose failure is kept as text. Sender
 * and receiver share one Channel, whose mutex guards the flags and the callback. The sender fires
 * on send, on destruction and when it is assigned over, so a receiver is told even if nobody
 * sends. The managed state's destructor relies on the order: it signals first and joins second,
 * since a join without the signal could wait forever.
 */
#include "auth_server/auth_server_state.hpp"

#include <exception>

namespace velto::auth_server {

struct ShutdownSender::Channel {
    std::mutex mutex;
    bool fired = false;
    bool receiver_alive = true;
    std::function<void()> on_signal;
};

std::pair<ShutdownSender, ShutdownReceiver> shutdown_channel() {
    auto channel = std::make_shared<ShutdownSender::Channel>();
    return {ShutdownSender(channel), ShutdownReceiver(channel)};
}

void ShutdownSender::fire() {
    // The channel is null after a move or a send, so destroying a used-up sender does nothing.
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->fired)
        return;
    m_channel->fired = true;
    // Under the lock, so the receiver cannot go away while its callback runs.
    if (m_channel->receiver_alive && m_channel->on_signal)
        m_channel->on_signal();
}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
    if (this != &other) {
        // The old channel is signalled before it is let go, or its receiver would wait for a
        // sender that no longer exists.
        fire();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

ShutdownSender::~ShutdownSender() {
    fire();
}

bool ShutdownSender::send() {
    if (!m_channel)
        return false;
    // Both calls lock the mutex themselves and it is not recursive, so neither may run with it
    // held.
    bool alive = receiver_alive();
    fire();
    m_channel.reset();
    return alive;
}

bool ShutdownSender::receiver_alive() const {
    if (!m_channel)
        return false;
    std::lock_guard lock(m_channel->mutex);
    return m_channel->receiver_alive;
}

ShutdownReceiver::~ShutdownReceiver() {
    if (!m_channel)
        return;
    std::lock_guard lock(m_channel->mutex);
    m_channel->receiver_alive = false;
    m_channel->on_signal = nullptr;
}

// On a channel that has fired, the callback runs here under the lock, so it must not use this
// channel or destroy the receiver.
void ShutdownReceiver::on_signal(std::function<void()> on_signal) {
    std::lock_guard lock(m_channel->mutex);
    if (m_channel->fired) {
        on_signal();
        return;
    }
    m_channel->on_signal = std::move(on_signal);
}

ServerTask::ServerTask(std::function<void()> body) : m_outcome(std::make_shared<Outcome>()) {
    // The thread shares ownership of the outcome, so the ServerTask can be moved while the body
    // runs.
    m_thread = std::thread([outcome = m_outcome, body = std::move(body)] {
        std::optional<std::string> fault;
        try {
            body();
        } catch (const std::exception& e) {
            fault = std::string("task ended by a fault: ") + e.what();
        } catch (...) {
            fault = "task ended by a fault";
        }
        // Both fields change under one lock, so whoever sees done also sees the fault.
        std::lock_guard lock(outcome->mutex);
        outcome->fault = std::move(fault);
        outcome->done = true;
    });
}

ServerTask::~ServerTask() {
    if (m_thread.joinable())
        m_thread.join();
}

bool ServerTask::finished() const {
    std::lock_guard lock(m_outcome->mutex);
    return m_outcome->done;
}

Result<void> ServerTask::join() {
    // A second call skips the wait and reports the same outcome again.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_outcome->mutex);
    if (m_outcome->fault)
        return fail(*m_outcome->fault);
    return {};
}

AuthServerState::~AuthServerState() {
    if (shutdown_tx) {
        auto tx = shutdown_tx->lock();
        if (*tx)
            (*tx)->send();
        tx->reset();
    }
    // Joins the serving task, which the signal has ended or is ending.
    if (server_handle)
        server_handle->lock()->reset();
}

}  // namespace velto::auth_server
