// The fs plugin's path commands against a folder of the scope that is swapped for a link to a
// folder outside while they run, end to end through velto-headless.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// Everything below a folder: files with their text, folders, links with their targets.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string key = item.path().lexically_relative(root).string();
        if (item.is_symlink()) {
            out[key] = "-> " + fs::read_symlink(item.path()).string();
        } else if (item.is_directory()) {
            out[key] = "<dir>";
        } else {
            std::ifstream in(item.path(), std::ios::binary);
            out[key] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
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

// The application's $TEMP holds `race`, and in it the folder `swapped` that the swapper keeps
// exchanging with `other`, a link to `outside`. Each command names a path below `swapped`: at
// its check the folder may be real (inside) and a moment later be the link. Outside holds the
// same names as the real folder, so a command that acts by path again hits them there.
TEST(FrameworkFsRace, AFolderSwappedForALinkNeverLeadsACommandOutside) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    // Any answer means set-up is over, and with it the private temporary folder made.
    ASSERT_TRUE(app->call("plugin:path|basename", {{"path", "/a/b"}}).ok);
    const fs::path temp = fs::path(app->world()) / "tmp" / ("velto-" + std::to_string(::geteuid()));
    ASSERT_TRUE(fs::is_directory(temp));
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

}  // namespace
}  // namespace velto::test
