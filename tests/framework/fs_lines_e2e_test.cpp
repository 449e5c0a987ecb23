// The fs plugin's line reader end to end through velto-headless, judged by its answers and by
// the process's peak memory (VmHWM, reset before each call): a line up to the bound is answered
// whole, one past it is refused once the bound is read, a failed read is an error and never the
// end of the file, and an answer that cannot be written is an error answer, the process alive.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/framework/fs_e2e.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/peak_memory.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// The line reader's bound (32 MiB) and the text the refusal ends with.
constexpr std::uint64_t line_bound = 32 * MiB;
const std::string too_long = ": line too long (a line takes at most 32 MiB)";
// What a call may hold beyond its copies of the line: the reader's pieces, the runtime's own.
constexpr std::uint64_t line_slack = 16 * MiB;

class FrameworkFsLines : public HeadlessFsTest {
protected:
    // The reader of a file in $TEMP; 0 when it did not open.
    std::int64_t open_lines(const std::string& name) {
        const Answer answer = m_app->call("plugin:fs|read_text_file_lines", in_temp(name));
        EXPECT_TRUE(answer.ok && answer.value.is_number_integer()) << answer.error;
        return answer.ok && answer.value.is_number_integer() ? answer.value.get<std::int64_t>() : 0;
    }

    Answer next(std::int64_t rid) {
        return m_app->call("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
    }
};

// The page can make a long line itself: one byte, then truncate to 1 GiB (zeros, without a line
// feed). Each case reads the file to its end or its error; the peak is judged per call.
TEST_F(FrameworkFsLines, ALineUpToTheBoundIsReadAndOnePastItIsRefused) {
    const std::string at_bound(line_bound, 'a');
    struct Step {
        std::string line;  // the answer's text (null when `end`), or the error's end
        bool error = false;
        bool end = false;
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<Step> steps;
        std::uint64_t peak;  // the most any one call may take above idle
    };
    const Case cases[] = {
        {"1 GiB made by the page's own calls",
         [&](const fs::path&) {
             ASSERT_TRUE(
                 m_app
                     ->call("plugin:fs|write_text_file", {{"path", "lines.txt"},
                                                          {"data", "x"},
                                                          {"options", {{"baseDir", temp_dir}}}})
                     .ok);
             const Answer cut = m_app->call(
                 "plugin:fs|truncate",
                 {{"path", "lines.txt"}, {"len", 1u << 30}, {"options", {{"baseDir", temp_dir}}}});
             ASSERT_TRUE(cut.ok) << cut.error;
         },
         {{too_long, true}},
         line_bound + line_slack},
        {"one byte past the bound, after short lines",
         [&](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "one\r\ntwo\n" << at_bound << "b\nafter\n";
         },
         {{"one"}, {"two"}, {too_long, true}},
         line_bound + line_slack},
        // The answer's text is the line once more, and once again while it grows.
        {"a line of the bound itself, and a last line without a line feed",
         [&](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "\n" << at_bound << "\r\nlast";
         },
         {{""}, {at_bound}, {"last"}, {"", false, true}},
         4 * line_bound + line_slack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_temp / "lines.txt";
        c.make(file);
        const std::int64_t rid = open_lines("lines.txt");
        ASSERT_NE(rid, 0);
        for (const auto& step : c.steps) {
            PeakMemory memory(m_app->pid());
            const Answer answer = next(rid);
            EXPECT_LT(memory.above_idle(), c.peak);
            if (step.error) {
                EXPECT_FALSE(answer.ok);
                EXPECT_EQ(answer.error, "failed to read file " + file.string() + step.line);
            } else if (step.end) {
                ASSERT_TRUE(answer.ok) << answer.error;
                EXPECT_EQ(answer.value, nullptr);
            } else {
                ASSERT_TRUE(answer.ok) << answer.error.substr(0, 200);
                EXPECT_TRUE(answer.value == step.line)
                    << "a line of " << step.line.size() << " bytes came as "
                    << answer.value.dump().substr(0, 80);
            }
        }
        // After its end or an error the reader is closed.
        EXPECT_EQ(next(rid).error, "resource id " + std::to_string(rid) + " is invalid");
        fs::remove(file);
    }
}

// A read that fails (a folder opens, but reading it does not) is that error, not a last null.
TEST_F(FrameworkFsLines, AFailedReadIsAnErrorNotTheEnd) {
    fs::create_directory(m_temp / "folder");
    const std::int64_t rid = open_lines("folder");
    ASSERT_NE(rid, 0);
    const Answer answer = next(rid);
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error,
              "failed to read file " + (m_temp / "folder").string() + ": Is a directory");
    EXPECT_EQ(next(rid).error, "resource id " + std::to_string(rid) + " is invalid");
}

// An answer whose text the process cannot make (here under a limit on its address space) is
// answered with that failure, and the process goes on.
TEST_F(FrameworkFsLines, AnAnswerThatCannotBeWrittenIsAnErrorAndTheProcessLives) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the release build: the sanitizer's shadow memory leaves no room for "
                    "a limit on the address space";
#endif
    // A line of zeros: its JSON text is six times the line. The limit leaves room for the line
    // and a new worker with its own heap (about 3 times the line), not for that text.
    const fs::path file = m_temp / "zeros.txt";
    std::ofstream(file, std::ios::binary) << "x";
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(line_bound)), 0);
    const std::int64_t rid = open_lines("zeros.txt");
    ASSERT_NE(rid, 0);
    rlimit before{};
    ASSERT_EQ(::prlimit(m_app->pid(), RLIMIT_AS, nullptr, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = status_bytes(m_app->pid(), "VmSize") + 200 * MiB;
    ASSERT_EQ(::prlimit(m_app->pid(), RLIMIT_AS, &limited, nullptr), 0);
    const Answer answer = next(rid);
    ASSERT_EQ(::prlimit(m_app->pid(), RLIMIT_AS, &before, nullptr), 0);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "command plugin:fs|read_text_file_lines_next failed: std::bad_alloc");
    const Answer after = m_app->call("plugin:fs|exists", in_temp("zeros.txt"));
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.value, true);
}

}  // namespace
}  // namespace velto::test
