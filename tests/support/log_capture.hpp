/*
 * A capture adds its own sink to a logger and takes it out again when it ends. The sink turns each
 * message it receives into text and keeps it in a vector, which the capture's methods read under
 * the sink's mutex. A condition variable in the sink wakes a test that waits for a line from
 * another thread.
 */
#pragma once
// Captures what loggers write, as "level|message", for tests that check log lines.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace velto::test {

// Keeps every message it is given as "level|message".
struct LineSink final : spdlog::sinks::base_sink<std::mutex> {
    // Guards lines separately from the mutex base_sink holds around sink_it_, so LogCapture can
    // read and wait on it.
    mutable std::mutex lock;
    std::condition_variable added;
    std::vector<std::string> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        auto level = spdlog::level::to_string_view(message.level);
        std::lock_guard guard(lock);
        // The payload is the message before the pattern is applied: a warning "disk full" becomes
        // "warning|disk full".
        lines.push_back(std::string(level.data(), level.size()) + "|" +
                        std::string(message.payload.data(), message.payload.size()));
        added.notify_all();
    }
    void flush_() override {}
};

// Captures one logger target for its own lifetime.
class LogCapture {
public:
    explicit LogCapture(std::string_view target)
        : m_logger(velto::log(target)),
          m_sink(std::make_shared<Sink>()),
          m_level(m_logger.level()) {
        m_logger.sinks().push_back(m_sink);
        // Lets through messages that the logger's former level, already saved in m_level, would
        // drop.
        m_logger.set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        // Compares pointers, so the logger's other sinks stay.
        std::erase(m_logger.sinks(), m_sink);
        m_logger.set_level(m_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(m_sink->lock);
        return m_sink->lines;
    }
    std::size_t count(std::string_view line) const {
        auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // Whether `line` comes, waiting for it (a line another thread writes); false at the deadline.
    bool wait_for(std::string_view line, std::chrono::milliseconds timeout) const {
        std::unique_lock guard(m_sink->lock);
        // The condition is tested before any waiting, so a line already kept answers at once.
        // Waiting releases the lock, which lets sink_it_ append.
        return m_sink->added.wait_for(guard, timeout, [&] {
            return std::find(m_sink->lines.begin(), m_sink->lines.end(), line) !=
                   m_sink->lines.end();
        });
    }
    void clear() {
        std::lock_guard guard(m_sink->lock);
        m_sink->lines.clear();
    }

private:
    using Sink = LineSink;

    spdlog::logger& m_logger;
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_level;
};

}  // namespace velto::test
