// The fs plugin's commands on files that are no regular file, end to end through velto-headless:
// a pipe, a socket and a device are read as read_file reads them or refused where a file is
// needed, and answered at once; a flood of calls that each wait on a pipe takes at most the task
// runtime's cap of threads (/proc/<pid>/task), and every call is answered once the pipe ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/framework/fs_e2e.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// The task runtime's cap (framework/runtime.hpp, max_task_workers).
constexpr std::size_t task_workers = 256;

std::size_t threads_of(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

class FrameworkFsSpecialFiles : public HeadlessFsTest {
protected:
    void TearDown() override {
        if (m_socket >= 0)
            ::close(m_socket);
    }

    // A listening Unix socket at `path`, as another program of the user's may leave in $TEMP.
    void make_socket(const fs::path& path) {
        m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_socket, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.native().size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.native().size());
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(m_socket, 1), 0);
    }

    int m_socket = -1;
};

// Each kind of file under every command that opens one: a pipe without a writer (made by another
// program with mkfifo), a socket, and a device the user picked. The answer comes at once, before
// the hang bound; a call that waits on the pipe fails the test by timing out.
TEST_F(FrameworkFsSpecialFiles, EveryCommandAnswersForAPipeASocketAndADevice) {
    const fs::path fifo = m_temp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = m_temp / "socket";
    make_socket(socket);
    const fs::path zero = "/dev/zero";
    m_app->script_dialog({{"kind", "file"}, {"path", zero.string()}});
    ASSERT_TRUE(m_app->call("plugin:dialog|open", {{"multiple", false}}).ok);
    const auto args = [](const fs::path& path) { return json{{"path", path.string()}}; };

    struct Case {
        const fs::path* path;
        const char* command;
        // The answer: the error, or "ok" and then what the next line of a reader is.
        std::string answer;
        std::string next_line = {};
    };
    const std::string no_device = ": No such device or address";
    const Case cases[] = {
        {&fifo, "plugin:fs|truncate", "failed to truncate " + fifo.string() + ": not a file"},
        {&socket, "plugin:fs|truncate", "failed to truncate " + socket.string() + ": not a file"},
        {&zero, "plugin:fs|truncate", "failed to truncate /dev/zero: not a file"},
        {&fifo, "plugin:fs|create", "failed to create file " + fifo.string() + ": not a file"},
        {&socket, "plugin:fs|create", "failed to open " + socket.string() + no_device},
        {&zero, "plugin:fs|create", "failed to create file /dev/zero: not a file"},
        // With no writer, a pipe is at its end at once, as read_file finds it.
        {&fifo, "plugin:fs|read_text_file_lines", "ok", "null"},
        {&socket, "plugin:fs|read_text_file_lines",
         "failed to open " + socket.string() + no_device},
        {&zero, "plugin:fs|read_text_file_lines", "ok",
         "failed to read file /dev/zero: line too long (a line takes at most 32 MiB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " of " + c.path->string());
        const Answer answer = m_app->call(c.command, args(*c.path));
        if (c.answer != "ok") {
            EXPECT_FALSE(answer.ok) << answer.value.dump();
            EXPECT_EQ(answer.error, c.answer);
            continue;
        }
        ASSERT_TRUE(answer.ok) << answer.error;
        const Answer next =
            m_app->call("plugin:fs|read_text_file_lines_next", {{"rid", answer.value}});
        EXPECT_EQ(next.ok ? next.value.dump() : next.error, c.next_line);
    }
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(socket).type(), fs::file_type::socket);
}

// Calls that each wait on a pipe whose writer is there but writes nothing: the runtime runs at
// most its cap of them at once and queues the rest, and all of them are answered once the writer
// ends. Judged by the process's threads while it serves them.
TEST_F(FrameworkFsSpecialFiles, AFloodOfWaitingCallsTakesAtMostTheCapOfThreads) {
    const fs::path fifo = m_temp / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::size_t idle = threads_of(m_app->pid());
    std::size_t most = idle;
    const auto look = [&] { most = std::max(most, threads_of(m_app->pid())); };

    constexpr std::size_t calls = task_workers + 64;
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < calls; ++i)
        ids.push_back(m_app->send("plugin:fs|read_file", in_temp("pipe")));
    const bool full = m_app->wait_log("all 256 workers are busy; tasks wait their turn");
    look();
    ::close(writer);
    EXPECT_TRUE(full) << "the runtime never reached its cap";
    std::size_t answered = 0;
    for (const auto id : ids) {
        look();
        const Answer answer = m_app->wait_answer(id);
        EXPECT_TRUE(answer.ok) << answer.error;
        answered += answer.ok && decoded(answer).empty() ? 1 : 0;
    }
    EXPECT_EQ(answered, calls);
    // The workers, and the threads the idle process had (some of them workers already).
    EXPECT_LE(most, idle + task_workers);
}

}  // namespace
}  // namespace velto::test
