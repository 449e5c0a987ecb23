/*
 * Adds a sink to a chat logger on construction and takes it off on destruction, so a test can read
 * what was logged in between. The logger itself is shared, so its level is saved, opened to trace
 * while the capture lives, and put back at the end. Create and destroy a capture while no other
 * thread uses that logger, as spdlog does not guard its sink list.
 */
#pragma once
// Captures the lines one chat logger writes while it lives, as "level|message".

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/log.hpp"

namespace velto::chat {

class LogCapture {
public:
    explicit LogCapture(std::string_view target)
        : m_logger(chat_log(target)), m_sink(std::make_shared<Sink>()), m_level(m_logger.level()) {
        m_logger.sinks().push_back(m_sink);
        m_logger.set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        auto& sinks = m_logger.sinks();
        std::erase(sinks, m_sink);
        m_logger.set_level(m_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(m_sink->lock);
        return m_sink->lines;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        // Separate from the base sink's own mutex: lines() takes this one to copy the list while
        // another thread may be logging.
        mutable std::mutex lock;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& message) override {
            std::string level(spdlog::level::to_string_view(message.level).data(),
                              spdlog::level::to_string_view(message.level).size());
            std::lock_guard guard(lock);
            lines.push_back(level + "|" + std::string(message.payload.data(), message.payload.size()));
        }
        void flush_() override {}
    };

    spdlog::logger& m_logger;
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_level;
};

}  // namespace velto::chat
