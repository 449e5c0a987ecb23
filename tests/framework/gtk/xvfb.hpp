/*
 * Runs an Xvfb server and, on request, openbox as child processes, and points this process's
 * environment at the new display. The constructor waits for the server to write its display number
 * to a pipe before it sets DISPLAY, so that programs started later inherit the right one. The
 * destructor stops the window manager before the server it is connected to.
 */
#pragma once
// A private X server (Xvfb on a free display it picks itself through -displayfd) and, when
// window state matters, openbox on it. Both end with the object.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velto::test {

// Finds args[0] through PATH. The child reads from and writes to /dev/null but keeps this
// process's standard error, so its messages still show in the test output.
inline pid_t spawn_program(const std::vector<std::string>& args, int out_fd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The child sees the pipe as descriptor 3, the number given to -displayfd.
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 3);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

inline void stop_program(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // At most 200 looks 10 ms apart, about two seconds, before the process is killed outright.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

class Xvfb {
public:
    explicit Xvfb(bool window_manager = false) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        m_server = spawn_program({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24",
                                  "-nolisten", "tcp", "-noreset"},
                                 fds[1]);
        ::close(fds[1]);
        // With this process's write end closed, a server that dies early ends the pipe, and the
        // read loop stops instead of blocking.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb reported no display");
        m_display = ":" + number;
        ::setenv("DISPLAY", m_display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        if (window_manager) m_wm = spawn_program({"openbox", "--sm-disable"});
    }
    ~Xvfb() {
        stop_program(m_wm);
        stop_program(m_server);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return m_display; }
    bool has_window_manager() const { return m_wm > 0; }

private:
    pid_t m_server = -1;
    pid_t m_wm = -1;
    std::string m_display;
};

}  // namespace velto::test
