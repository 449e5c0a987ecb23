// The fs plugin's path commands against a folder of the scope that is swapped for a link to a
// folder outside, exchanged with a folder outside, or moved out of a tree under removal, while
// they run, end to end through velto-headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>  // renameat2
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "tests/framework/fs_e2e.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// The application's $TEMP, once set-up is over (any answer says so) and with it the private
// temporary folder made; empty where no answer came.
fs::path settled_temp_of(HeadlessClient& app) {
    if (!app.call("plugin:path|basename", {{"path", "/a/b"}}).ok)
        return {};
    return fs::path(app.world()) / "tmp" / ("velto-" + std::to_string(::geteuid()));
}

// Keeps exchanging two names of one folder, a real folder and a link, until stopped.
class Swapper {
public:
    Swapper(fs::path a, fs::path b) : m_a(std::move(a)), m_b(std::move(b)) {
        m_thread = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                if (exchange()) {
                    ++m_swaps;
                    continue;
                }
                // A file system without the exchange: three renames, with moments of no folder.
                const fs::path held = m_a.string() + ".held";
                if (::rename(m_a.c_str(), held.c_str()) == 0) {
                    ::rename(m_b.c_str(), m_a.c_str());
                    ::rename(held.c_str(), m_b.c_str());
                    ++m_swaps;
                }
            }
        });
    }
    ~Swapper() { stop(); }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    // Stops with the real folder back under the first name; answers how many swaps there were.
    long stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (fs::is_symlink(m_a))
            exchange();
        return m_swaps;
    }

private:
    bool exchange() const {
        return ::renameat2(AT_FDCWD, m_a.c_str(), AT_FDCWD, m_b.c_str(), RENAME_EXCHANGE) == 0;
    }

    fs::path m_a;
    fs::path m_b;
    std::atomic<bool> m_stop{false};
    long m_swaps = 0;
    std::thread m_thread;
};

// Another process that exchanges two folders `rounds` times, or until stopped: a child of the
// test, which ends it and waits for it however the test ends.
class Exchanger {
public:
    Exchanger(const fs::path& a, const fs::path& b, long rounds) : m_child(::fork()) {
        if (m_child != 0)
            return;
        // Only system calls in the child of a process with threads.
        for (long i = 0; i < rounds; ++i) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ~Exchanger() { stop(); }
    Exchanger(const Exchanger&) = delete;
    Exchanger& operator=(const Exchanger&) = delete;
    bool started() const { return m_child > 0; }
    // Whether the child has ended by itself (its rounds done, or an exchange failed).
    bool ended() {
        if (m_child > 0 && ::waitpid(m_child, &m_status, WNOHANG) == m_child)
            m_child = 0;
        return m_child == 0;
    }
    // Ends the child; false where an exchange failed.
    bool stop() {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, &m_status, 0);
            m_child = 0;
        }
        return !(WIFEXITED(m_status) && WEXITSTATUS(m_status) == 1);
    }

private:
    pid_t m_child;
    int m_status = 0;
};

// The application's $TEMP holds `race`, and in it the folder `swapped` that the swapper keeps
// exchanging with `other`, a link to `outside`. Each command names a path below `swapped`: at
// its check the folder may be real (inside) and a moment later be the link. Outside holds the
// same names as the real folder, so a command that acts by path again hits them there.
TEST(FrameworkFsRace, AFolderSwappedForALinkNeverLeadsACommandOutside) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    // Any answer means set-up is over, and with it the private temporary folder made.
    const fs::path temp = settled_temp_of(*app);
    ASSERT_TRUE(fs::is_directory(temp)) << temp;
    const fs::path race = temp / "race";
    const fs::path swapped = race / "swapped";
    const fs::path other = race / "other";
    const fs::path outside = fs::path(app->world()) / "outside";
    fs::create_directories(swapped);
    fs::create_directories(outside);
    fs::create_symlink(outside, other);
    // The real folder wherever the swapper has put it: the test's own restoring never goes
    // through a name that might be the link just then.
    const int real = ::open(swapped.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(real, 0);
    const fs::path inside = "/proc/self/fd/" + std::to_string(real);

    const auto below = [&](const char* name) { return (swapped / name).string(); };
    const auto restore_outside = [&] {
        for (const char* name : {"made", "planted", "taken", "tree", "victim"})
            fs::remove_all(outside / name);
        fs::create_directories(outside / "tree");
        std::ofstream(outside / "victim") << "outside";
        std::ofstream(outside / "tree" / "leaf") << "outside";
    };
    const auto restore_inside = [&] {
        fs::remove_all(inside / "made");
        fs::remove_all(inside / "planted");
        fs::remove_all(inside / "tree");
        fs::create_directories(inside / "tree");
        std::ofstream(inside / "victim") << "inside";
        std::ofstream(inside / "tree" / "leaf") << "inside";
        fs::remove_all(race / "taken");
        std::ofstream(race / "kept") << "kept";
    };
    const json recursive = {{"recursive", true}};
    struct Case {
        const char* what;
        const char* command;
        json args;
    };
    const Case cases[] = {
        {"mkdir", "mkdir", {{"path", below("made")}}},
        {"mkdir recursive", "mkdir", {{"path", below("made") + "/deeper"}, {"options", recursive}}},
        {"remove a file", "remove", {{"path", below("victim")}}},
        {"remove a tree", "remove", {{"path", below("tree")}, {"options", recursive}}},
        {"rename from below",
         "rename",
         {{"oldPath", below("victim")}, {"newPath", (race / "taken").string()}}},
        {"rename to below",
         "rename",
         {{"oldPath", (race / "kept").string()}, {"newPath", below("planted")}}},
    };
    // Many times the calls in which acting by path again, after the check, lost the race (each
    // case within its first hundred); about half of the calls find the real folder and succeed.
    constexpr int calls = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the swapper the command does its work: the race below is not won by failing.
        restore_outside();
        restore_inside();
        const Answer quiet = app->call(std::string("plugin:fs|") + c.command, c.args);
        ASSERT_TRUE(quiet.ok) << quiet.error;

        const auto before = snapshot(outside);
        int escaped_at = 0;
        int succeeded = 0;
        Swapper swapper(swapped, other);
        for (int i = 1; i <= calls && escaped_at == 0; ++i) {
            restore_inside();
            const Answer answer = app->call(std::string("plugin:fs|") + c.command, c.args);
            if (answer.ok)
                ++succeeded;
            if (snapshot(outside) != before)
                escaped_at = i;
        }
        const long swaps = swapper.stop();
        EXPECT_EQ(escaped_at, 0) << "changed outside the scope at call " << escaped_at << " ("
                                 << swaps << " swaps, " << succeeded << " calls succeeded)";
    }
    ::close(real);
}

// A folder of a tree under removal is moved out of the tree, or swapped for a link to a folder
// outside, while the removal works below it. The child may hold far fewer descriptors than the
// tree is deep, so the removal comes back up through each folder's "..": from the moved folder
// that now leads outside, to a folder that holds an empty folder of the moved one's name, which a
// removal that trusted ".." would take for its own and remove. The move is made on the first
// removal seen in the bottom folder, which is full of files, so most tries catch the removal
// below the moved folder. Bounded in tries and, through each call's own bound, in time.
TEST(FrameworkFsRace, AFolderMovedOutOfATreeUnderRemovalNeverLeadsTheRemovalOutside) {
    auto started = HeadlessClient::start({.open_files_limit = 64});
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = settled_temp_of(*app);
    ASSERT_TRUE(fs::is_directory(temp)) << temp;
    const fs::path tree = temp / "walk" / "tree";
    const fs::path outside = fs::path(app->world()) / "outside";
    constexpr int depth = 200;
    constexpr int moved_depth = 100;
    constexpr int files = 5'000;
    fs::path moved = tree;
    fs::path bottom = tree;
    for (int i = 1; i <= depth; ++i) {
        bottom /= "d" + std::to_string(i);
        if (i == moved_depth)
            moved = bottom;
    }
    const auto make_tree = [&] {
        fs::remove_all(tree);
        fs::create_directories(bottom);
        for (int i = 0; i < files; ++i)
            std::ofstream(bottom / ("f" + std::to_string(i)));
    };
    // Outside: an empty folder of the moved one's name, a file, and a link back to itself that
    // the swap puts in the moved folder's place.
    const auto make_outside = [&] {
        fs::remove_all(outside);
        fs::create_directories(outside / moved.filename());
        std::ofstream(outside / "victim") << "outside";
        fs::create_directory_symlink(outside, outside / "link");
    };
    // Everything outside but what the move brought in.
    const auto outside_but = [&](const fs::path& brought) {
        auto all = snapshot(outside);
        std::erase_if(all, [&](const auto& entry) {
            const fs::path key = entry.first;
            return *key.begin() == brought.filename();
        });
        return all;
    };
    const json recursive = {{"recursive", true}};
    const json remove_tree = {{"path", tree.string()}, {"options", recursive}};

    // Without a race the whole tree goes, deeper as it is than the descriptors allowed.
    make_tree();
    const Answer quiet = app->call("plugin:fs|remove", remove_tree);
    ASSERT_TRUE(quiet.ok) << quiet.error;
    ASSERT_FALSE(fs::exists(tree));

    struct Case {
        const char* what;
        fs::path to;
        bool exchange;
    };
    const Case cases[] = {
        {"moved out", outside / "moved", false},
        {"swapped for a link to outside", outside / "link", true},
    };
    constexpr int tries = 20;
    constexpr int enough = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int caught = 0;
        for (int i = 1; i <= tries && caught < enough; ++i) {
            make_outside();
            make_tree();
            const auto before = outside_but(c.to);
            const int watch = ::inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(::inotify_add_watch(watch, bottom.c_str(), IN_DELETE), 0);
            const std::int64_t id = app->send("plugin:fs|remove", remove_tree);
            pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
            bool done = false;
            if (::poll(&ready, 1, static_cast<int>(hang_bound().count())) == 1) {
                done = c.exchange ? ::renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, c.to.c_str(),
                                                RENAME_EXCHANGE) == 0
                                  : ::rename(moved.c_str(), c.to.c_str()) == 0;
            }
            ::close(watch);
            const Answer answer = app->wait_answer(id);
            // Moved while the removal was below it: the way up no longer leads where it came
            // down, and the removal must end there.
            if (done && !answer.ok) {
                ++caught;
                EXPECT_TRUE(answer.error.starts_with("failed to remove " + tree.string() + ": "))
                    << answer.error;
            }
            EXPECT_EQ(outside_but(c.to), before) << "changed outside at try " << i;
            ASSERT_TRUE(fs::is_directory(fs::symlink_status(outside / moved.filename())))
                << "the folder outside of the moved one's name is gone, at try " << i;
        }
        RecordProperty(c.exchange ? "caught_swapped" : "caught_moved", caught);
        EXPECT_GE(caught, 1) << "no move came while the removal was below the moved folder";
    }
}

// Another process of the user keeps exchanging the folder $TEMP/exchange/d with a folder
// outside of the same name while each command writes below $TEMP/exchange/d: the folder its walk
// reached may be outside by the time the file is opened there, and the call is then refused. A
// refused call must change nothing: neither empty the file it opened nor leave behind one it
// made. Bounded by the calls made and the child's rounds.
TEST(FrameworkFsRace, ACallRefusedForAFolderExchangedWithOneOutsideChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the release build: the fault is in what a call leaves, not memory";
#endif
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = settled_temp_of(*app);
    ASSERT_TRUE(fs::is_directory(temp)) << temp;
    const fs::path exchange = temp / "exchange";
    const fs::path inside_name = exchange / "d";
    const fs::path outside_name = fs::path(app->world()) / "outside" / "d";
    fs::create_directories(inside_name);
    fs::create_directories(outside_name);
    std::ofstream(exchange / "source") << "source";
    // Each folder wherever the exchanges have put it.
    struct Held {
        const char* what;
        fs::path name;  // where it is at the start
        int fd = -1;
        fs::path path{};
    };
    Held held[] = {{"inside", inside_name}, {"outside", outside_name}};
    for (auto& folder : held) {
        folder.fd = ::open(folder.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder.fd, 0);
        folder.path = "/proc/self/fd/" + std::to_string(folder.fd);
    }
    const auto restore = [&] {
        for (const auto& folder : held) {
            fs::remove(folder.path / "n.txt");
            std::ofstream(folder.path / "s.txt") << folder.what;
        }
    };
    const auto contents = [&] {
        std::map<std::string, std::string> all;
        for (const auto& folder : held) {
            for (const auto& [name, text] : snapshot(folder.path))
                all[std::string(folder.what) + "/" + name] = text;
        }
        return all;
    };
    restore();
    const auto restored = contents();

    const auto below = [&](const char* name) { return (inside_name / name).string(); };
    struct Case {
        const char* what;
        const char* command;
        json args;
    };
    const Case cases[] = {
        {"write_text_file over a file",
         "write_text_file",
         {{"path", below("s.txt")}, {"data", "page"}}},
        {"write_text_file making a file",
         "write_text_file",
         {{"path", below("n.txt")}, {"data", "page"}}},
        {"write_file making a new file",
         "write_file",
         {{"path", below("n.txt")}, {"data", {112}}, {"options", {{"createNew", true}}}}},
        {"write_file appending to a file it makes",
         "write_file",
         {{"path", below("n.txt")}, {"data", {112}}, {"options", {{"append", true}}}}},
        {"create over a file", "create", {{"path", below("s.txt")}}},
        {"create making a file", "create", {{"path", below("n.txt")}}},
        {"copy_file over a file",
         "copy_file",
         {{"fromPath", (exchange / "source").string()}, {"toPath", below("s.txt")}}},
        {"copy_file making a file",
         "copy_file",
         {{"fromPath", (exchange / "source").string()}, {"toPath", below("n.txt")}}},
    };
    // The faulty code changed something on every refused call; about half the calls are
    // refused where the two run at once, but a loaded machine may run them by turns for a long
    // while: calls go on until enough are refused, bounded only by the hang bound. The child's
    // rounds only bound it should the calls stop coming.
    constexpr int enough_refused = 50;
    constexpr long rounds = 20'000'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.args.contains("path") ? c.args["path"].get<std::string>()
                                                         : c.args["toPath"].get<std::string>();
        restore();
        const Answer quiet = app->call(std::string("plugin:fs|") + c.command, c.args);
        ASSERT_TRUE(quiet.ok) << quiet.error;
        if (c.command == std::string("create"))
            app->call("plugin:resources|close", {{"rid", quiet.value}});

        Exchanger exchanger(inside_name, outside_name, rounds);
        ASSERT_TRUE(exchanger.started());
        int refused = 0;
        int changed_at = 0;
        int done = 0;
        const auto deadline = std::chrono::steady_clock::now() + hang_bound();
        for (; refused < enough_refused && changed_at == 0 && !exchanger.ended() &&
               std::chrono::steady_clock::now() < deadline;
             ++done) {
            restore();
            const Answer answer = app->call(std::string("plugin:fs|") + c.command, c.args);
            if (answer.ok && c.command == std::string("create"))
                app->call("plugin:resources|close", {{"rid", answer.value}});
            if (answer.ok || answer.error != "forbidden path: " + path)
                continue;
            ++refused;
            if (contents() != restored)
                changed_at = done + 1;
        }
        ASSERT_TRUE(exchanger.stop()) << "the file system cannot exchange two folders";
        // Each folder back under its own name.
        struct stat named {};
        struct stat real {};
        ASSERT_EQ(::stat(inside_name.c_str(), &named), 0);
        ASSERT_EQ(::fstat(held[0].fd, &real), 0);
        if (named.st_ino != real.st_ino) {
            ASSERT_EQ(::renameat2(AT_FDCWD, inside_name.c_str(), AT_FDCWD, outside_name.c_str(),
                                  RENAME_EXCHANGE),
                      0);
        }
        EXPECT_EQ(changed_at, 0) << "a refused call changed a file, at call " << changed_at
                                 << " of " << done << " (" << refused << " refused)";
        EXPECT_GE(refused, 1) << "no call came while the folder was outside, in " << done;
    }
    for (const auto& folder : held)
        ::close(folder.fd);
}

}  // namespace
}  // namespace velto::test
