/*
 * Checks how a second launch hands its folder and arguments to the first, with real sockets in
 * temporary folders. The first claim on a folder becomes primary and serves; a later claim sends
 * its launch, gets an acknowledgement and is not primary, while an Inbox collects what the
 * primary's handler receives. Some tests speak the wire form directly: seven bytes of magic, a
 * four-byte length with the low byte first, then the body, answered by one byte. First and second
 * claims share this one process, so a lock that conflicts only between processes would not do.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/test_env.hpp"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using velto::test::hang_bound;

// Returns an empty string if the folder can't be made.
std::string make_root() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velto-instance-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Only root exists at first; path is left for claim to create. The order of the members matters,
// since path is built from root.
struct Folder {
    std::string root = make_root();
    std::string path = root + "/instance";
    ~Folder() {
        std::error_code ignored;
        if (!root.empty())
            std::filesystem::remove_all(root, ignored);
    }
};

// Collects launches from the handler for the test to check. The handler points back at this
// object, so no launch may arrive once it is destroyed.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SecondLaunch> launches;

    SingleInstance::Handler handler() {
        return [this](SecondLaunch launch) {
            std::lock_guard lock(mutex);
            launches.push_back(std::move(launch));
            changed.notify_all();
        };
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate covers launches that came before the wait began as well as wakeups without
        // cause. False means that the time ran out.
        return changed.wait_for(lock, hang_bound(), [&] { return launches.size() >= count; });
    }
};

TEST(PlatformSingleInstance, SecondClaimHandsItsLaunchToTheFirst) {
    Folder folder;
    SingleInstanceOptions options{.folder = folder.path};
    auto first = SingleInstance::claim(options, {"/work", {"/bin/velto"}});
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE((*first)->primary());
    struct stat info {};
    ASSERT_EQ(::stat(folder.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    Inbox inbox;
    (*first)->serve(inbox.handler());
    // Covers an empty folder, an argument with a space, a non-ASCII one and an empty last one,
    // which a careless split would lose.
    const std::vector<SecondLaunch> launches = {
        {"/home/user/models", {"/bin/velto", "velto:///auth/callback?code=1", "a b"}},
        {"", {"/bin/velto"}},
        {"/tmp", {"/bin/velto", std::string("caf\xc3\xa9"), ""}},
    };
    // The claims run one after another, so the launches must also arrive in this order.
    for (const auto& launch : launches) {
        auto second = SingleInstance::claim(options, launch);
        ASSERT_TRUE(second.ok()) << second.error().message;
        EXPECT_FALSE((*second)->primary());
    }
    // Once all three are in, no further launch is on its way, so the list can be read without the
    // lock.
    ASSERT_TRUE(inbox.wait_for_count(launches.size()));
    EXPECT_EQ(inbox.launches, launches);
}

// Without a runtime folder the lock lives in the user's own cache folder, never in the
// shared temporary folder, and a second launch still reaches the first.
TEST(PlatformSingleInstance, WithoutARuntimeFolderTheLockStaysInTheUsersFolders) {
    Folder folder;
    ASSERT_FALSE(folder.root.empty());
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    // Results are gathered first and checked only after the variables are restored, because a
    // failed ASSERT returns at once and would leave later tests with a changed environment.
    std::vector<Saved> saved;
    for (const char* name : {"VELTO_INSTANCE_DIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        // Copied into a string because the pointer need not stay valid once the environment
        // changes.
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        ::unsetenv(name);
    }
    ::setenv("XDG_CACHE_HOME", (folder.root + "/cache").c_str(), 1);
    const std::string chosen = default_instance_folder();
    auto first = SingleInstance::claim({}, SecondLaunch{"/a", {"velto"}});
    Inbox inbox;
    if (first)
        (*first)->serve(inbox.handler());
    // Skipped if the first claim failed, since this one could then become primary itself and hide
    // the real error.
    auto second = first ? SingleInstance::claim({}, SecondLaunch{"/b", {"velto", "x"}})
                        : Result<std::unique_ptr<SingleInstance>>(fail("no first"));
    for (const auto& s : saved) {
        if (s.value)
            ::setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
    EXPECT_EQ(chosen, folder.root + "/cache/com.velto.app/instance");
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_TRUE((*first)->primary());
    EXPECT_EQ((*first)->socket_path(), chosen + "/instance.sock");
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_FALSE((*second)->primary());
    EXPECT_TRUE(inbox.wait_for_count(1));
}

TEST(PlatformSingleInstance, AfterThePrimaryEndsTheNextClaimIsPrimary) {
    Folder folder;
    SingleInstanceOptions options{.folder = folder.path};
    {
        // The end of this scope destroys the first instance. The next claim then finds the folder
        // already there and must accept it, along with anything left inside.
        auto first = SingleInstance::claim(options, {"/", {"velto"}});
        ASSERT_TRUE(first.ok() && (*first)->primary());
    }
    auto again = SingleInstance::claim(options, {"/", {"velto"}});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE((*again)->primary());
}

TEST(PlatformSingleInstance, RefusesFoldersThatAreNotPrivate) {
    Folder folder;
    struct Case {
        std::string name;
        std::function<void(const std::string&)> prepare;
        std::string reason;
    };
    // The mode is set again after mkdir because the umask may have removed bits: with 077, 0755
    // would become 0700 and the folder would be private after all.
    const std::vector<Case> cases = {
        {"open to others",
         [](const std::string& p) {
             ::mkdir(p.c_str(), 0755);
             ::chmod(p.c_str(), 0755);
         },
         "open to other users"},
        {"a file",
         [](const std::string& p) {
             std::FILE* f = std::fopen(p.c_str(), "w");
             std::fclose(f);
         },
         "is not a folder"},
        {"a link to a folder",
         [&](const std::string& p) {
             // The target is a private folder, so only the link itself can be the reason for the
             // refusal.
             std::string target = folder.root + "/target";
             ::mkdir(target.c_str(), 0700);
             ::symlink(target.c_str(), p.c_str());
         },
         "is not a folder"},
        {"missing parent", [](const std::string&) {}, "cannot create instance folder"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = folder.root + "/case" + std::to_string(n++);
        // This is the fourth case, so the path is case3/deeper/still. Neither parent exists, and
        // the claim must fail instead of creating them.
        if (c.name == "missing parent")
            path += "/deeper/still";
        c.prepare(path);
        auto claimed = SingleInstance::claim({.folder = path}, {"/", {"velto"}});
        ASSERT_FALSE(claimed.ok()) << c.name;
        EXPECT_NE(claimed.error().message.find(c.reason), std::string::npos)
            << c.name << ": " << claimed.error().message;
    }
}

// Connects without sending anything, so that tests can choose the bytes and the timing. The caller
// closes the descriptor; -1 means that no connection was made.
int raw_connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied into the zeroed address, so a terminator
    // always remains.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(PlatformSingleInstance, BadMessagesAreDroppedAndServingGoesOn) {
    Folder folder;
    SingleInstanceOptions options{.folder = folder.path};
    auto first = SingleInstance::claim(options, {"/", {"velto"}});
    ASSERT_TRUE(first.ok() && (*first)->primary());
    Inbox inbox;
    (*first)->serve(inbox.handler());

    std::string oversized = encode_launch({"/", {"velto"}});
    // Bytes 7 to 10 hold the body length, low byte first: ff ff ff 7f announces 2147483647 bytes.
    oversized[7] = '\xff', oversized[8] = '\xff', oversized[9] = '\xff', oversized[10] = '\x7f';
    // Lengths are given because the texts hold NULs. The third message announces 3 bytes and sends
    // "abc", complete but not terminated; the fourth announces 64 and sends 5 before the sending
    // side is shut down.
    const std::vector<std::string> bad = {
        "not the magic at all", oversized,
        std::string("VELTO1\0", 7) + std::string("\x03\0\0\0", 4) + "abc",    // no terminator
        std::string("VELTO1\0", 7) + std::string("\x40\0\0\0", 4) + "short",  // closes early
    };
    for (const auto& message : bad) {
        int fd = raw_connect((*first)->socket_path());
        ASSERT_GE(fd, 0);
        (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        // Zero is a plain close and -1 a reset, which can happen when the server closes with bytes
        // still unread. Both mean that nothing was acknowledged.
        EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << "acknowledged a bad message";
        ::close(fd);
    }
    auto good = SingleInstance::claim(options, {"/ok", {"velto", "x"}});
    ASSERT_TRUE(good.ok()) << good.error().message;
    ASSERT_TRUE(inbox.wait_for_count(1));
    // Exactly one launch: the bad messages neither stopped the serving nor reached the handler.
    EXPECT_EQ(inbox.launches.size(), 1u);
    EXPECT_EQ(inbox.launches[0], (SecondLaunch{"/ok", {"velto", "x"}}));
}

// A launch starved on a loaded machine can stall between connecting and sending; the first
// instance waits for its message as long as the hand-over may take, not for a shorter time of
// its own after which the launch would be dropped (and would then run on its own).
TEST(PlatformSingleInstance, ALaunchThatStallsAfterConnectingIsStillHandedOver) {
    Folder folder;
    // The longer hand-over time leaves room for the pause below, which falls between connecting
    // and sending.
    SingleInstanceOptions options{.folder = folder.path, .handover_timeout = hang_bound()};
    auto first = SingleInstance::claim(options, {"/", {"velto"}});
    ASSERT_TRUE(first.ok() && (*first)->primary());
    Inbox inbox;
    (*first)->serve(inbox.handler());

    int fd = raw_connect((*first)->socket_path());
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(3s);
    const SecondLaunch late{"/late", {"velto", "velto:///auth/callback?code=2"}};
    const std::string message = encode_launch(late);
    EXPECT_EQ(::send(fd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()))
        << std::strerror(errno);
    char ack = 0;
    // Blocks until the primary answers or closes the connection, so no further wait is needed
    // here.
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1) << "no acknowledgement";
    EXPECT_EQ(ack, '\x06');
    ::close(fd);
    ASSERT_TRUE(inbox.wait_for_count(1));
    EXPECT_EQ(inbox.launches[0], late);
}

TEST(PlatformSingleInstance, AnotherUserCannotReachTheSocket) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Folder folder;
    auto first = SingleInstance::claim({.folder = folder.path}, {"/", {"velto"}});
    ASSERT_TRUE(first.ok() && (*first)->primary());
    std::string path = (*first)->socket_path();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. A normal return would run the destructors of
    // its copies of folder and first, and remove the folder under the parent.
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. The exit codes are 0 for refused, 1 for connected and 2 for a failed change of user.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::_exit(connected == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only if the child ended by exiting and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user connected to the instance socket";
}

TEST(PlatformSingleInstance, WireFormRoundTrips) {
    // No arguments at all and one empty argument must stay distinct after decoding.
    const std::vector<SecondLaunch> cases = {
        {"", {}},
        {"/a", {""}},
        {"/b c", {"x", "", "y\nz"}},
    };
    for (const auto& launch : cases) {
        std::string wire = encode_launch(launch);
        ASSERT_GE(wire.size(), 11u);
        // Skips the 7 bytes of magic and 4 of length, since decode_launch takes the body alone.
        auto decoded = decode_launch(std::string_view(wire).substr(11));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(*decoded, launch);
    }
    EXPECT_FALSE(decode_launch("no terminator").ok());
    // An empty body is refused, so even the first case above, with no folder and no arguments, has
    // to encode to at least one byte of body.
    EXPECT_FALSE(decode_launch("").ok());
}

}  // namespace
}  // namespace velto::platform
