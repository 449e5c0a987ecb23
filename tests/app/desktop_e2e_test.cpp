/*
 * Starts the real desktop executable on a private virtual display and judges it by its exit code
 * and by what it writes. Two threads drain the child's output and error pipes into strings guarded
 * by one mutex, and the tests wait on a condition variable until an expected text appears. Each
 * run keeps its registry, instance and data folders under a temporary folder, and two launches
 * given the same folder can find each other. The child and the display have to be gone before that
 * folder is removed.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/xvfb.hpp"

namespace velto::test {
namespace {

// The desktop executable under a virtual display: a second launch hands over without a
// window (it needs no display at all) and exits 0; the first one reports the hand-over.
class DesktopApp {
public:
    DesktopApp(const std::string& world, const std::string& display,
               const std::vector<platform::EnvOverride>& extra = {},
               std::optional<std::string> working_directory = std::nullopt) {
        platform::ProcessOptions options{.program = VELTO_DESKTOP_BINARY, .args = {"--first"}};
        options.environment = environment(world);
        options.environment.push_back({"DISPLAY", display});
        // The extra entries go in last. A name that environment() already lists, such as
        // VELTO_COMPOSITING, is then present twice, with the test's entry after the default one;
        // DISPLAY is handled the same way above.
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        options.working_directory = std::move(working_directory);
        options.pipe_stdin = false;
        options.own_process_group = true;
        auto started = platform::Process::start(options);
        if (!started) {
            // No process and no reader threads exist after this, so a test must check error()
            // before it waits for an exit.
            m_error = started.error().message;
            return;
        }
        m_process.emplace(std::move(started).value());
        // The thread takes over the pipe. The lambda is mutable because the pipe is moved out of
        // the capture into the line reader.
        m_reader = std::thread([this, pipe = std::move(*m_process->take_stdout())]() mutable {
            platform::LineReader reader(std::move(pipe), max_child_line);
            while (true) {
                // Two ends are told apart by type but treated alike: a failed read, and a
                // successful read with no line because the stream has ended.
                auto line = reader.read_line();
                if (!line || !*line)
                    break;
                // Locked only after the blocking read, so a quiet child does not keep the waiting
                // test from looking at the log.
                std::lock_guard lock(m_mutex);
                // The line break is put back because the compositing test cuts a single line out
                // of the log by searching for it.
                m_log += **line + "\n";
                m_changed.notify_all();
            }
        });
        // Standard error is drained on its own thread: if only one pipe were read, a child that
        // filled the other would block while writing.
        m_errors = std::thread([this, pipe = std::move(*m_process->take_stderr())]() mutable {
            char buffer[4096];
            while (true) {
                auto got = pipe.read_some(buffer);
                if (!got || *got == 0)
                    break;
                std::lock_guard lock(m_mutex);
                // Chunks are appended as they come, so a message split over two reads is still
                // found by a search of the whole string.
                m_stderr.append(buffer, *got);
                m_changed.notify_all();
            }
        });
    }
    ~DesktopApp() {
        // The child is killed first, which closes its ends of the pipes and lets the readers
        // finish; joining before that could wait forever. Both threads use members of this object,
        // so they must end before it does.
        if (m_process)
            m_process->kill_and_reap();
        if (m_reader.joinable())
            m_reader.join();
        if (m_errors.joinable())
            m_errors.join();
    }

    // The second launch uses this list unchanged and so gets no display, while the constructor
    // adds one for the windowed start.
    static std::vector<platform::EnvOverride> environment(const std::string& world) {
        return {{"VELTO_REGISTRY_HKCU", world + "/hkcu"},
                {"VELTO_REGISTRY_HKLM", world + "/hklm"},
                {"VELTO_INSTANCE_DIR", world + "/instance"},
                {"XDG_DATA_HOME", world + "/data"},
                {"XDG_CONFIG_HOME", world + "/config"},
                {"XDG_CACHE_HOME", world + "/cache"},
                {"NO_COLOR", "1"},
                {"VELTO_LOG", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"VELTO_COMPOSITING", std::nullopt}};
    }

    const std::string& error() const { return m_error; }
    bool wait_for_log(std::string_view text,
                      std::chrono::milliseconds timeout = hang_bound(std::chrono::seconds(60))) {
        // The whole log is searched at each wake-up, so a text written before the call succeeds at
        // once. False means the time ran out.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return m_log.find(text) != std::string::npos; });
    }
    std::string log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    // Needs a started process. An empty result covers both a failed wait and a child still running
    // when the bound is reached.
    std::optional<platform::ExitStatus> wait_for_exit() {
        auto status = m_process->wait_for(hang_bound());
        if (!status.ok() || !status->has_value())
            return std::nullopt;
        return **status;
    }
    bool wait_for_stderr(std::string_view text) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, hang_bound(std::chrono::seconds(60)),
                                  [&] { return m_stderr.find(text) != std::string::npos; });
    }
    std::string standard_error() {
        std::lock_guard lock(m_mutex);
        return m_stderr;
    }

private:
    std::string m_error;
    std::optional<platform::Process> m_process;
    std::thread m_reader;
    std::thread m_errors;
    // Guards both m_log and m_stderr, and m_changed is signalled for either one.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_log;
    std::string m_stderr;
};

TEST(ShellDesktop, SecondLaunchOfTheWindowedAppHandsOver) {
    std::string world = make_temp_folder("velto-desktop");
    ASSERT_FALSE(world.empty());
    {
        // The display is declared before the application, so it is destroyed after it. The
        // enclosing block ends both before remove_tree() deletes the folder.
        Xvfb x;
        DesktopApp first(world, x.display());
        ASSERT_EQ(first.error(), "");
        // This line shows that the first instance is far enough along; the second launch starts
        // only after it.
        ASSERT_TRUE(first.wait_for_log("Deep link protocols registered successfully"))
            << first.log();

        platform::ProcessOptions second{.program = VELTO_DESKTOP_BINARY,
                                        .args = {"velto:///auth/callback?code=zzz"}};
        second.environment = DesktopApp::environment(world);
        second.pipe_stdin = false;
        second.pipe_stdout = false;
        second.pipe_stderr = false;
        auto started = platform::Process::start(second);
        ASSERT_TRUE(started.ok()) << started.error().message;
        // The same executable as the first, and its start as slow under load (the sanitizer
        // build's loading alone takes half a minute on a crowded machine): the same bound.
        auto status = started->wait_for(hang_bound(std::chrono::seconds(60)));
        ASSERT_TRUE(status.ok() && status->has_value()) << "the second launch did not end";
        EXPECT_EQ((*status)->code, 0);

        EXPECT_TRUE(first.wait_for_log("Deep link detected in existing instance")) << first.log();
        // The hand-over is logged, but the code carried by the link must not appear in the log.
        EXPECT_EQ(first.log().find("code=zzz"), std::string::npos) << first.log();
    }
    remove_tree(world);
}

// The windowed start refuses a backend address the URL parser cannot read, as velto-headless
// does: exit code 101, the setting and the reason on standard error and in the log.
TEST(ShellDesktop, AnUnusableBackendAddressEndsTheStart) {
    std::string world = make_temp_folder("velto-desktop");
    ASSERT_FALSE(world.empty());
    {
        Xvfb x;
        // Port numbers end at 65535, so 99999 makes the address unreadable even though its host
        // part is valid.
        DesktopApp app(world, x.display(), {{"VELTO_API_URL", "https://[::1]:99999"}});
        ASSERT_EQ(app.error(), "");
        auto status = app.wait_for_exit();
        ASSERT_TRUE(status.has_value()) << "the application did not end\n" << app.log();
        EXPECT_EQ(status->code, 101) << status->debug_text() << "\n" << app.log();
        const std::string text =
            "Failed to create the backend client: VELTO_API_URL \"https://[::1]:99999\" is not a "
            "usable backend address: invalid port number";
        // The process has ended, but the reader threads may still be copying its last output, so
        // these checks wait instead of looking once.
        EXPECT_TRUE(app.wait_for_stderr(text)) << app.standard_error();
        EXPECT_TRUE(app.wait_for_log(text)) << app.log();
    }
    remove_tree(world);
}

// The start says once whether the window composites. Only the real environment forces it: an
// entry of the `.env` file beside the start leaves it to the display, here a private X server
// with software GL only (or a machine without a GPU).
TEST(ShellDesktop, CompositingIsForcedByTheRealEnvironmentOnly) {
    struct Case {
        const char* name;
        const char* env_file;
        std::optional<std::string> environment;  // VELTO_COMPOSITING
        const char* line;
    };
    // The cases are file only, environment only, and both in conflict. In the last one "never" has
    // to win over the file's "always".
    const Case cases[] = {
        {"the file asks for it", "VELTO_COMPOSITING=always\n", std::nullopt,
         "Drawing without compositing: "},
        {"the environment asks for it", "", "always",
         "Drawing with compositing: VELTO_COMPOSITING=always"},
        {"the environment refuses it, the file asks", "VELTO_COMPOSITING=always\n", "never",
         "Drawing without compositing: VELTO_COMPOSITING=never"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string world = make_temp_folder("velto-desktop");
        ASSERT_FALSE(world.empty());
        const std::filesystem::path start = std::filesystem::path(world) / "start";
        std::filesystem::create_directories(start);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the application starts.
        std::ofstream(start / ".env") << c.env_file;
        std::filesystem::permissions(start / ".env", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
        {
            Xvfb x;
            DesktopApp app(world, x.display(), {{"VELTO_COMPOSITING", c.environment}},
                           start.string());
            ASSERT_EQ(app.error(), "");
            ASSERT_TRUE(app.wait_for_log("Deep link protocols registered successfully"))
                << app.log();
            const std::string log = app.log();
            // "Drawing with" begins both possible lines, "Drawing with compositing" and "Drawing
            // without compositing", so the search finds whichever was written.
            const auto said = log.find("Drawing with");
            ASSERT_NE(said, std::string::npos) << log;
            EXPECT_EQ(log.compare(said, std::string_view(c.line).size(), c.line), 0) << log;
            if (!c.environment) {
                // Cuts from the match to the end of that line, so mentions of the setting
                // elsewhere in the log do not count.
                const std::string line = log.substr(said, log.find('\n', said) - said);
                EXPECT_EQ(line.find("VELTO_COMPOSITING"), std::string::npos) << line;
            }
            // Searching from one character past the first match finds only a further occurrence,
            // which would mean the decision was logged twice.
            EXPECT_EQ(log.find("Drawing with", said + 1), std::string::npos) << "twice:\n" << log;
        }
        remove_tree(world);
    }
}

}  // namespace
}  // namespace velto::test
