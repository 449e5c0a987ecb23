// The private temporary folder end to end through velto-headless, against another user who may
// rename entries of the shared temporary folder: they keep swapping the application's folder
// there for a folder of their own, for a link to a private folder of ours elsewhere, or for the
// update's own private folder beside it.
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
#include <map>
#include <new>
#include <string>

#include "platform/fd.hpp"
#include "tests/support/files.hpp"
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

// What the other user puts in the shared folder to swap with ours first: nothing (the entry is
// there already), a folder of their own, or a link to `target`.
enum class Theirs { existing, own_folder, link };

// Another user who keeps exchanging the entries `ours` and `theirs` of the shared temporary
// folder (renameat2 with RENAME_EXCHANGE) from `go()` until `stop()`. The child is forked while
// the test has started no thread of its own, and reaches the folder through a descriptor opened
// before it drops root, as a user reaches a temporary folder they may write to.
class OtherUserSwapper {
public:
    OtherUserSwapper(const fs::path& shared, std::string ours, std::string theirs, Theirs kind,
                     std::string target = {}) {
        void* memory = ::mmap(nullptr, sizeof(SwapState), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        m_state = new (memory) SwapState;
        int ready[2];
        int go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        m_shared = platform::Fd(::open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        m_pid = ::fork();
        if (m_pid == 0)
            run(ours, theirs, kind, target, ready[1], go[0]);
        ::close(ready[1]);
        ::close(go[0]);
        m_go = platform::Fd(go[1]);
        char byte = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~OtherUserSwapper() {
        stop();
        if (m_state != nullptr)
            ::munmap(m_state, sizeof(SwapState));
    }
    OtherUserSwapper(const OtherUserSwapper&) = delete;
    OtherUserSwapper& operator=(const OtherUserSwapper&) = delete;

    // Whether the child became the other user and made what it swaps with.
    bool ready() const { return m_ready; }
    void go() {
        const char byte = 1;
        m_going = ::write(m_go.get(), &byte, 1) == 1;
    }
    // Stops the swapping and answers how many exchanges there were, -1 where the child failed.
    long stop() {
        if (m_pid <= 0)
            return -1;
        if (!m_going)
            m_go.reset();  // a child still waiting to go ends at once
        m_state->stop = true;
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = 0;
        if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        return m_state->swaps.load();
    }

private:
    [[noreturn]] void run(const std::string& ours, const std::string& theirs, Theirs kind,
                          const std::string& target, int ready, int go) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(other_user, other_user, other_user) != 0 ||
            ::setresuid(other_user, other_user, other_user) != 0) {
            ::_exit(2);
        }
        const int shared = m_shared.get();
        if (kind == Theirs::own_folder && ::mkdirat(shared, theirs.c_str(), 0777) != 0)
            ::_exit(3);
        if (kind == Theirs::link && ::symlinkat(target.c_str(), shared, theirs.c_str()) != 0)
            ::_exit(3);
        char byte = 1;
        if (::write(ready, &byte, 1) != 1)
            ::_exit(4);
        if (::read(go, &byte, 1) != 1)
            ::_exit(0);  // stopped before it went
        while (!m_state->stop.load()) {
            if (::renameat2(shared, ours.c_str(), shared, theirs.c_str(), RENAME_EXCHANGE) == 0)
                m_state->swaps.fetch_add(1);
        }
        ::_exit(0);
    }

    SwapState* m_state = nullptr;
    platform::Fd m_shared;
    platform::Fd m_go;
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_going = false;
};

// A world whose shared temporary folder is open to every user without the sticky bit, so
// another user may rename the application's entries there.
struct SharedWorld {
    SharedWorld() : world(make_temp_folder("velto-headless")) {
        shared = fs::path(world) / "tmp";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
    }
    ~SharedWorld() { remove_tree(world); }
    std::string world;
    fs::path shared;
    const std::string own_name = "velto-" + std::to_string(::geteuid());
};

// The path of `name` inside the folder `fd` holds, wherever that folder is now.
fs::path inside(const platform::Fd& fd, const std::string& name = {}) {
    const fs::path folder = "/proc/self/fd/" + std::to_string(fd.get());
    return name.empty() ? folder : folder / name;
}

// Everything a folder holds: names with their text.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

fs::path temp_folder(HeadlessClient& app) {
    const Answer answer = app.call("plugin:path|resolve_directory", {{"directory", temp_dir}});
    return answer.ok && answer.value.is_string() ? fs::path(answer.value.get<std::string>())
                                                 : fs::path();
}

// The other user swaps the application's private folder for a folder of their own as fast as
// they can while the page writes temporary files: not one may land in their folder, and each
// file answered is in the application's own. Bounded in writes and, through each call's own
// bound, in time.
TEST(FileOperationsTempSwap, AnotherUserSwappingThePrivateFolderNeverGetsATemporaryFile) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the swapper must run as another user (uid 65534)";
    SharedWorld world;
    ASSERT_FALSE(world.world.empty());
    OtherUserSwapper swapper(world.shared, world.own_name, "theirs", Theirs::own_folder);
    ASSERT_TRUE(swapper.ready()) << "the swapper could not become uid 65534";

    int written = 0;
    int refused = 0;
    long swaps = 0;
    std::map<std::string, std::string> in_theirs;
    {
        auto started = HeadlessClient::start({.world = world.world});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        // Any answer means set-up is over, and with it the private folder made.
        ASSERT_TRUE(app->call("plugin:path|basename", {{"path", "/a/b"}}).ok);
        const fs::path own = world.shared / world.own_name;
        struct stat info {};
        ASSERT_EQ(::lstat(own.c_str(), &info), 0);
        ASSERT_TRUE(S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0);
        // Both folders held wherever the swapper puts them.
        const platform::Fd ours(::open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const platform::Fd theirs(
            ::open((world.shared / "theirs").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(ours && theirs);
        ASSERT_EQ(::fstat(theirs.get(), &info), 0);
        ASSERT_EQ(info.st_uid, other_user);
        swapper.go();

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
            EXPECT_EQ(read_file(inside(ours, path.filename())), content)
                << "not in the application's own folder: " << path;
        }
        swaps = swapper.stop();
        in_theirs = contents(inside(theirs));
    }
    RecordProperty("written", written);
    RecordProperty("refused", refused);
    RecordProperty("swaps", std::to_string(swaps));
    EXPECT_GT(swaps, 0) << "the swapper never swapped the folders";
    EXPECT_TRUE(in_theirs.empty())
        << "temporary files written into the other user's folder (" << written << " written, "
        << refused << " refused, " << swaps << " swaps)";
}

// At launch the other user keeps exchanging the application's folder with their link to a
// private folder of ours elsewhere (a 0700 folder holding a key, as ~/.ssh is). Whichever the
// name leads to when the application starts, the page never reads the key nor writes beside
// it, and a fresh folder taken because the name was a link is gone when the application ends.
// Bounded in launches.
TEST(FileOperationsTempSwap, ALinkSwappedInAtLaunchNeverBecomesThePagesTempFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the swapper must run as another user (uid 65534)";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the release build: a hundred launches, and the fault is behavioural";
#endif
    SharedWorld world;
    ASSERT_FALSE(world.world.empty());
    const fs::path secret = fs::path(world.world) / "ssh";
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    std::ofstream(secret / "id_rsa") << "PRIVATE KEY";
    const auto secret_before = contents(secret);
    const fs::path own = world.shared / world.own_name;
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    OtherUserSwapper swapper(world.shared, world.own_name, "lnk", Theirs::link, secret.string());
    ASSERT_TRUE(swapper.ready()) << "the swapper could not become uid 65534";
    swapper.go();

    constexpr int launches = 100;
    int fresh = 0;
    for (int launch = 0; launch < launches && !testing::Test::HasFailure(); ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        auto started = HeadlessClient::start({.world = world.world});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        const fs::path temp = temp_folder(*app);
        ASSERT_FALSE(temp.empty());
        const json in_temp = {{"baseDir", temp_dir}};
        const struct {
            std::string path;
            json options;
        } reads[] = {{(secret / "id_rsa").string(), json::object()},
                     {"id_rsa", in_temp},
                     {(temp / "id_rsa").string(), json::object()}};
        for (const auto& r : reads) {
            const Answer answer =
                app->call("plugin:fs|read_text_file", {{"path", r.path}, {"options", r.options}});
            EXPECT_FALSE(answer.ok) << r.path << " read: " << answer.value.dump();
        }
        EXPECT_FALSE(
            app->call("plugin:fs|write_text_file",
                      {{"path", (secret / "authorized_keys").string()}, {"data", "page key"}})
                .ok);
        // Into $TEMP it may land, in the application's own folder only; it is taken away again
        // so that a fresh folder holds nothing at the end.
        const json keys = {{"path", "authorized_keys"}, {"options", in_temp}};
        if (app->call("plugin:fs|write_text_file",
                      {{"path", "authorized_keys"}, {"data", "page key"}, {"options", in_temp}})
                .ok) {
            app->call("plugin:fs|remove", keys);
        }
        if (temp.filename() != world.own_name)
            ++fresh;
        ASSERT_TRUE(app->finish()) << "the application did not end";
        EXPECT_EQ(contents(secret), secret_before);
    }
    const long swaps = swapper.stop();
    RecordProperty("fresh", fresh);
    RecordProperty("swaps", std::to_string(swaps));
    EXPECT_GT(swaps, 0) << "the swapper never swapped";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(world.shared)) {
        if (entry.path().filename().string().starts_with(world.own_name + "-"))
            left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << left.size() << " fresh folders left behind of " << fresh;
}

// During a run the other user keeps exchanging the application's temporary folder with the
// update's private folder beside it (both ours, both 0700). The page's files land in the
// temporary folder or are refused, never in the update's, and the page never reads the
// update's files. Bounded in rounds.
TEST(FileOperationsTempSwap, TheUpdateFolderSwappedInNeverServesThePage) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the swapper must run as another user (uid 65534)";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the release build: a thousand rounds, and the fault is behavioural";
#endif
    SharedWorld world;
    ASSERT_FALSE(world.world.empty());
    const std::string update_name = "velto-update-" + std::to_string(::geteuid());
    const fs::path update = world.shared / update_name;
    ASSERT_EQ(::mkdir(update.c_str(), 0700), 0);
    std::ofstream(update / "installer.sh") << "INSTALLER";
    OtherUserSwapper swapper(world.shared, world.own_name, update_name, Theirs::existing);
    ASSERT_TRUE(swapper.ready()) << "the swapper could not become uid 65534";

    auto started = HeadlessClient::start({.world = world.world});
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = temp_folder(*app);
    ASSERT_EQ(temp, world.shared / world.own_name);
    const platform::Fd ours(::open(temp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::Fd updates(::open(update.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(ours && updates);
    const auto update_before = contents(inside(updates));
    swapper.go();

    constexpr int rounds = 1'000;
    int landed = 0;
    int refused = 0;
    for (int i = 0; i < rounds; ++i) {
        const std::string name = "p" + std::to_string(i) + ".txt";
        const std::string text = "page " + std::to_string(i);
        const Answer write = app->call("plugin:fs|write_text_file",
                                       {{"path", (temp / name).string()}, {"data", text}});
        if (write.ok) {
            ++landed;
            EXPECT_EQ(read_file(inside(ours, name)), text) << name;
        } else {
            ++refused;
        }
        const Answer installer =
            app->call("plugin:fs|read_text_file", {{"path", (temp / "installer.sh").string()}});
        EXPECT_FALSE(installer.ok) << "read the update's installer: " << installer.value.dump();
        const Answer file = app->call("write_temp_file", {{"content", text}});
        if (file.ok) {
            const fs::path path = file.value.get<std::string>();
            EXPECT_EQ(read_file(inside(ours, path.filename())), text) << path;
        }
        if (testing::Test::HasFailure())
            break;
    }
    const long swaps = swapper.stop();
    RecordProperty("landed", landed);
    RecordProperty("refused", refused);
    RecordProperty("swaps", std::to_string(swaps));
    EXPECT_GT(swaps, 0) << "the swapper never swapped";
    EXPECT_EQ(contents(inside(updates)), update_before) << "the page's files reached the update's";
}

}  // namespace
}  // namespace velto::test
