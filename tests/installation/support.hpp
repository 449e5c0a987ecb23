#pragma once
// Shared pieces of the installation tests: a private folder layout standing for the machine
// (the executable's folder, Program Files, the default base, the machine-wide registry) and a
// capture of the installation's log lines.

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installation/directories.hpp"
#include "installation/log.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace velto::installation::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every message the installation logs while it lives. The sink is added once and never
// removed, since a logger's sink list must not change while other threads log.
class LogLines {
public:
    LogLines() : m_sink(shared_sink()) {
        std::lock_guard guard(m_sink->lock);
        m_sink->lines.clear();
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(m_sink->lock);
        return m_sink->lines;
    }
    std::size_t count(std::string_view line) const {
        std::size_t n = 0;
        for (const auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }

private:
    using Sink = velto::test::LineSink;
    static std::shared_ptr<Sink> shared_sink() {
        static std::shared_ptr<Sink> sink = [] {
            auto made = std::make_shared<Sink>();
            installation_log().sinks().push_back(made);
            installation_log().set_level(spdlog::level::trace);
            return made;
        }();
        return sink;
    }
    std::shared_ptr<Sink> m_sink;
};

// A private machine: app/ holds the executable, pf/ is $ProgramFiles, opt/ the default base,
// hklm/ the machine-wide registry (root's, mode 0755, as on a real machine).
class World {
public:
    World()
        : m_root(velto::test::make_temp_folder("velto-install")),
          m_program_files("ProgramFiles", (fs::path(m_root) / "pf").string()),
          m_hklm("VELTO_REGISTRY_HKLM", (fs::path(m_root) / "hklm").string()) {
        fs::create_directories(path("app"));
        fs::create_directories(path("hklm"));
        ::chmod(path("hklm").c_str(), 0755);
    }
    ~World() { velto::test::remove_tree(m_root); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    std::string path(std::string_view relative = {}) const {
        return relative.empty() ? m_root : (fs::path(m_root) / relative).string();
    }
    Places places() const {
        return {.exe_dir = fs::path(path("app")), .default_base = path("opt")};
    }
    void file(std::string_view relative, std::string_view content = "server") const {
        write_file(path(relative), content);
    }

private:
    std::string m_root;
    velto::test::ScopedEnv m_program_files;
    velto::test::ScopedEnv m_hklm;
};

}  // namespace velto::installation::test
