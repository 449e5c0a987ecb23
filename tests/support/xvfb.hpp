#pragma once
// A private X server (Xvfb on a free display it picks itself through -displayfd) and, when
// window state matters, openbox on it, started in a home of its own and waited for until it
// manages the screen. Both end with the object, by SIGTERM, so the server removes its lock.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_env.hpp"

extern char** environ;

namespace velto::test {

// Starts `args` with its output (and input) on /dev/null; `out_fd` becomes the child's fd 3.
// `env` entries ("NAME=value") replace those of this process.
inline pid_t spawn_program(const std::vector<std::string>& args, int out_fd = -1,
                           const std::vector<std::string>& env = {}) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& own : env)
            replaced = replaced ||
                       entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
        if (!replaced)
            merged.emplace_back(entry);
    }
    merged.insert(merged.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : merged)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// SIGTERM, then the end awaited (SIGKILL only for a program that hangs past the bound).
inline void stop_program(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + hang_bound();
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

class Xvfb {
public:
    explicit Xvfb(bool window_manager = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        m_server = spawn_program({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24",
                                  "-nolisten", "tcp", "-noreset"},
                                 fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb reported no display");
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        if (!window_manager)
            return;
        try {
            start_window_manager();
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return m_display; }
    bool has_window_manager() const { return m_wm > 0; }

private:
    void stop() {
        stop_program(std::exchange(m_wm, -1));
        stop_program(std::exchange(m_server, -1));
        if (!m_wm_home.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_wm_home, ignored);
        }
    }

    // openbox writes its session files into its home: a private one, never the user's. It runs
    // its start-up command once it manages the screen, which marks it ready.
    void start_window_manager() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velto-wm-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_wm_home = pattern;
        const std::string ready = m_wm_home + "/ready";
        m_wm = spawn_program(
            {"openbox", "--sm-disable", "--startup", "touch " + ready}, -1,
            {"HOME=" + m_wm_home, "XDG_CONFIG_HOME=" + m_wm_home + "/config",
             "XDG_CACHE_HOME=" + m_wm_home + "/cache", "XDG_DATA_HOME=" + m_wm_home + "/data",
             "XDG_STATE_HOME=" + m_wm_home + "/state"});
        const auto deadline = std::chrono::steady_clock::now() + hang_bound();
        while (!std::filesystem::exists(ready)) {
            int status = 0;
            if (::waitpid(m_wm, &status, WNOHANG) == m_wm) {
                m_wm = -1;
                throw std::runtime_error("openbox ended before it managed the screen");
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("openbox did not come up");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_server = -1;
    pid_t m_wm = -1;
    std::string m_display;
    std::string m_wm_home;
};

}  // namespace velto::test
