// write_temp_file end to end through velto-headless, against another user who may rename entries
// of the shared temporary folder and keeps swapping the application's private folder there for a
// folder of their own.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>  // renameat2
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "platform/fd.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;

// What the swapper and the test share across the fork.
struct SwapState {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
};

// As `other_user`, keeps exchanging the entries `ours` and `theirs` of the folder `shared` (a
// folder of its own, made first) until told to stop. Runs in a child forked before the test has
// started any thread; reaches the folder through a descriptor opened before it drops root, as a
// user reaches a temporary folder they may write to.
[[noreturn]] void swap_as_other_user(int shared, const char* ours, int ready, int go,
                                     SwapState& state) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
        ::setresuid(other_user, other_user, other_user) != 0) {
        ::_exit(2);
    }
    if (::mkdirat(shared, "theirs", 0777) != 0)
        ::_exit(3);
    char byte = 1;
    if (::write(ready, &byte, 1) != 1 || ::read(go, &byte, 1) != 1)
        ::_exit(4);
    while (!state.stop.load()) {
        if (::renameat2(shared, ours, shared, "theirs", RENAME_EXCHANGE) == 0)
            state.swaps.fetch_add(1);
    }
    ::_exit(0);
}

// The shared temporary folder is open to every user without the sticky bit, so another user may
// rename the application's private folder there and put a folder of theirs under its name. They
// do so as fast as they can while the page writes temporary files: not one may land in their
// folder, and each file answered is in the application's own. Bounded in writes and, through
// each call's own bound, in time.
TEST(FileOperationsTempSwap, AnotherUserSwappingThePrivateFolderNeverGetsATemporaryFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the swapper must run as another user (uid 65534)";
    const std::string world = make_temp_folder("velto-headless");
    ASSERT_FALSE(world.empty());
    const fs::path shared = fs::path(world) / "tmp";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace);  // no sticky bit
    const std::string own_name = "velto-" + std::to_string(::geteuid());

    void* memory = ::mmap(nullptr, sizeof(SwapState), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* state = new (memory) SwapState;
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const int shared_fd = ::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(shared_fd, 0);
    // Forked before the application's client starts its threads.
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0)
        swap_as_other_user(shared_fd, own_name.c_str(), ready[1], go[0], *state);
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the swapper could not become uid 65534";

    int written = 0;
    int refused = 0;
    int theirs_count = -1;
    long swaps = 0;
    {
        auto started = HeadlessClient::start({.world = world});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        // Any answer means set-up is over, and with it the private folder made.
        ASSERT_TRUE(app->call("plugin:path|basename", {{"path", "/a/b"}}).ok);
        const fs::path own = shared / own_name;
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        ASSERT_TRUE(S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0);
        // Both folders held wherever the swapper puts them.
        const platform::Fd ours(::open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const platform::Fd theirs(
            ::open((shared / "theirs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(ours && theirs);
        ASSERT_EQ(::fstat(theirs.get(), &info), 0);
        ASSERT_EQ(info.st_uid, other_user);
        ASSERT_EQ(::write(go[1], &byte, 1), 1);

        constexpr int writes = 1'000;
        for (int i = 0; i < writes; ++i) {
            const std::string content = "page " + std::to_string(i);
            const Answer answer = app->call("write_temp_file", {{"content", content}});
            if (!answer.ok) {
                ++refused;
                EXPECT_TRUE(answer.error.starts_with("Failed to write temp file: "))
                    << answer.error;
                continue;
            }
            ++written;
            const fs::path path = answer.value.get<std::string>();
            EXPECT_EQ(path.parent_path(), own);
            std::ifstream in(fs::path("/proc/self/fd/" + std::to_string(ours.get())) /
                             path.filename());
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content)
                << "not in the application's own folder: " << path;
        }
        state->stop = true;
        int status = 0;
        ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        swaps = state->swaps.load();
        const fs::path inside_theirs = "/proc/self/fd/" + std::to_string(theirs.get());
        theirs_count = static_cast<int>(
            std::distance(fs::directory_iterator(inside_theirs), fs::directory_iterator()));
    }
    RecordProperty("written", written);
    RecordProperty("refused", refused);
    RecordProperty("swaps", std::to_string(swaps));
    ::close(ready[0]);
    ::close(go[1]);
    ::close(shared_fd);
    ::munmap(memory, sizeof(SwapState));
    remove_tree(world);
    EXPECT_GT(swaps, 0) << "the swapper never swapped the folders";
    EXPECT_EQ(theirs_count, 0) << "temporary files written into the other user's folder ("
                               << written << " written, " << refused << " refused, " << swaps
                               << " swaps)";
}

}  // namespace
}  // namespace velto::test
