// The fs plugin's recursive remove end to end through velto-headless, on trees deeper than any
// one path may be long and than the descriptors the application may hold open, and on wide ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/process.hpp"
#include "tests/framework/fs_e2e.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// Far below the depth of every tree here: a removal that holds a folder open for each level
// runs out long before the bottom.
constexpr unsigned open_files = 64;

// How many folders named `name` deep the chain below `top` goes, walked by descriptors: its
// path is longer than the system takes.
int chain_depth(const fs::path& top, const char* name) {
    int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    while (fd >= 0) {
        const int next = ::openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        depth += fd >= 0 ? 1 : 0;
    }
    return depth;
}

// What a failed removal left: rm walks by descriptors, where the test's own removal would meet
// paths too long for the system.
void remove_left_over(const fs::path& path) {
    auto rm = platform::Process::start(
        {.program = "rm", .args = {"-rf", "--", path.string()}, .pipe_stdin = false});
    if (rm)
        (void)rm->collect_output(hang_bound());
}

// Trees the page may make, each removed whole by one recursive remove while the application may
// hold only `open_files` descriptors. The deep one is made by the page itself, deeper than any
// path it may name; the wide one holds many files and folders on every level, and chains deeper
// than the limit below some of them, so the removal goes down and back up many times and must keep
// every name still to remove of each level on the way.
TEST(FrameworkFsRemove, AnyTreeThePageMakesGoesWholeWithFewDescriptors) {
    auto started = HeadlessClient::start({.open_files_limit = open_files});
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    rlimit limit{};
    ASSERT_EQ(::prlimit(app->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    ASSERT_EQ(limit.rlim_cur, open_files);
    const Answer resolved = app->call("plugin:path|resolve_directory", {{"directory", temp_dir}});
    ASSERT_TRUE(resolved.ok) << resolved.error;
    const fs::path temp = resolved.value.get<std::string>();
    const json recursive = {{"recursive", true}};
    // Where the disk discards each freed block at once, every folder made or removed may take a
    // few milliseconds: 10,000 of them are still far from a hang.
    const CallOptions long_call{.timeout = hang_bound(std::chrono::minutes(2))};

    struct Case {
        const char* what;
        std::function<void(const fs::path& top)> make;
    };
    const Case cases[] = {
        {"10,009 levels",
         [&](const fs::path& top) {
             // No one path may be longer than the system takes: chains of 1,000 levels are made
             // and the tree so far is moved to the bottom of the next, as the page could.
             constexpr int chain = 1'000;
             constexpr int rounds = 10;
             const fs::path next = temp / "next";
             for (int round = 0; round < rounds; ++round) {
                 std::string bottom = next.string();
                 for (int i = 0; i < chain; ++i)
                     bottom += "/a";
                 const Answer made = app->call(
                     "plugin:fs|mkdir", {{"path", bottom}, {"options", recursive}}, long_call);
                 ASSERT_TRUE(made.ok) << made.error.substr(0, 300);
                 const auto rename = [&](const fs::path& from, const std::string& to) {
                     const Answer moved = app->call("plugin:fs|rename",
                                                    {{"oldPath", from.string()}, {"newPath", to}});
                     ASSERT_TRUE(moved.ok) << moved.error.substr(0, 300);
                 };
                 if (round > 0)
                     rename(top, bottom + "/a");
                 rename(next, top.string());
             }
             ASSERT_EQ(chain_depth(top, "a"), rounds * chain + rounds - 1);
         }},
        {"3,000 files and 300 folders of files, 20 of them above chains 100 deep",
         [](const fs::path& top) {
             fs::create_directories(top);
             for (int i = 0; i < 3'000; ++i)
                 std::ofstream(top / ("file-" + std::to_string(i))) << i;
             for (int i = 0; i < 300; ++i) {
                 const fs::path folder = top / ("folder-" + std::to_string(i));
                 fs::create_directories(folder / "empty");
                 for (int j = 0; j < 5; ++j)
                     std::ofstream(folder / ("file-" + std::to_string(j))) << j;
                 if (i % 15 != 0)
                     continue;
                 fs::path level = folder;
                 for (int depth = 0; depth < 100; ++depth) {
                     level /= "c";
                     fs::create_directories(level);
                     std::ofstream(level / "beside") << depth;
                 }
             }
         }},
    };
    std::ofstream(temp / "kept") << "kept";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path top = temp / "tree";
        c.make(top);
        if (testing::Test::HasFatalFailure()) {
            remove_left_over(top);
            return;
        }
        const Answer removed = app->call(
            "plugin:fs|remove", {{"path", top.string()}, {"options", recursive}}, long_call);
        EXPECT_TRUE(removed.ok) << removed.error;
        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(top, error))) << "left of the tree";
        EXPECT_EQ(read_file(temp / "kept"), "kept");
        remove_left_over(top);
    }
    // Still at work afterwards, within the same limit.
    EXPECT_EQ(app->call("plugin:fs|exists", {{"path", (temp / "kept").string()}}).value, true);
}

}  // namespace
}  // namespace velto::test
