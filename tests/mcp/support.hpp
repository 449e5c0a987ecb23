#pragma once
// Shared pieces of the tool server client tests: the stand-in server, a log capture for the
// client's targets, temporary folders and a look at our own child processes.

#include <dirent.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp/client.hpp"
#include "mcp/log.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_env.hpp"

namespace velto::mcp::test {

using namespace std::chrono_literals;

inline std::string server_program() {
    return VELTO_SERVER_BINARY;
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velto-mcp-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(std::string_view name) const { return path + "/" + std::string(name); }
};

inline std::vector<std::string> read_lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string read_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using velto::test::hang_bound;

// Waits (checking every few milliseconds) until `done` holds; the deadline only ends a hang.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = hang_bound()) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Our own living (not zombie) child processes with this command name.
inline std::vector<int> live_children(const std::string& name) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (auto* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all;
        std::getline(stat, all);
        auto open = all.find('(');
        auto close = all.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::string comm = all.substr(open + 1, close - open - 1);
        std::istringstream rest(all.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && state != "Z" && comm == name.substr(0, 15))
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// Every line the client's two loggers write while it lives, as "level|message". The sink is
// added once and never removed: reader threads of earlier clients may still be logging, and a
// logger's sink list must not change under them.
class LogCapture {
public:
    LogCapture() : m_sink(shared_sink()) {
        std::lock_guard guard(m_sink->lock);
        m_sink->lines.clear();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(m_sink->lock);
        return m_sink->lines;
    }
    bool has(std::string_view line) const {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }
    bool wait_for(std::string_view line, std::chrono::milliseconds timeout = hang_bound()) const {
        return eventually([&] { return has(line); }, timeout);
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines())
            out += l + "\n";
        return out;
    }

private:
    using Sink = velto::test::LineSink;
    static std::shared_ptr<Sink> shared_sink() {
        static std::shared_ptr<Sink> sink = [] {
            auto made = std::make_shared<Sink>();
            for (auto* logger : {&client_log(), &commands_log()}) {
                logger->sinks().push_back(made);
                logger->set_level(spdlog::level::trace);
            }
            return made;
        }();
        return sink;
    }
    std::shared_ptr<Sink> m_sink;
};

// A short start check, so each connect is quick; every answer that must come may take as long
// as a loaded machine needs. Tests of a time-out shorten the time-out themselves, and only where
// nothing has to arrive before it.
inline ClientTimings quick_timings() {
    return {.request_timeout = hang_bound(),
            .start_check = 100ms,
            .cleanup_period = 60s,
            .stale_after = 300s,
            .write_timeout = hang_bound()};
}

// For a server that exits at once: the start check waits for the exit itself (it ends as soon
// as the child has ended), so the exit is seen however slowly the child starts.
inline ClientTimings exit_seen_timings() {
    ClientTimings timings = quick_timings();
    timings.start_check = hang_bound();
    return timings;
}

}  // namespace velto::mcp::test
