/*
 * Records in memory what the code under test prints and emits, so that a test can compare it
 * afterwards. Each recorder hands out a callback object that appends to a vector under a mutex,
 * and reading gives a copy of that vector. The callbacks hold the recorder's address, so it must
 * outlive them and must not move. Lines and events compare by value, so whole lists can be checked
 * at once.
 */
#pragma once
// Test helpers: a console that keeps its lines, an event recorder.

#include <mutex>
#include <string>
#include <vector>

#include "chat/azure_api/client.hpp"
#include "tests/support/test_env.hpp"

namespace velto::azure {
using velto::test::hang_bound;
}

namespace velto::azure::testing {

// The answer to an unexpected status, which several failure tables expect.
inline constexpr const char* k_unavailable =
    "Service unavailable: The API service encountered an error. Please try again later or "
    "contact support.";

struct Line {
    bool error;  // standard error
    std::string text;
    bool operator==(const Line&) const = default;
};

class CapturedConsole {
public:
    Console console() {
        return Console{.out = [this](std::string_view l) { add(false, l); },
                       .err = [this](std::string_view l) { add(true, l); }};
    }
    std::vector<Line> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Reads through lines(), which takes the lock itself; locking here too would deadlock, since
    // std::mutex is not recursive.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.error)
                out.push_back(l.text);
        return out;
    }
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (!l.error)
                out.push_back(l.text);
        return out;
    }
    // Drops what was recorded so far; consoles already handed out keep working and add to the same
    // list.
    void clear() {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    void add(bool error, std::string_view text) {
        std::lock_guard lock(m_mutex);
        // The view may be valid only during the call, so its text is copied.
        m_lines.push_back({error, std::string(text)});
    }
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

struct Emitted {
    std::string event;
    json payload;
    bool operator==(const Emitted&) const = default;
};

class EventLog {
public:
    Events events() {
        return Events([this](std::string_view event, json payload) {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(event), std::move(payload)});
        });
    }
    std::vector<Emitted> all() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Emitted> m_events;
};

}  // namespace velto::azure::testing
