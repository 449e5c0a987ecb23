/*
 * Lets one process per instance folder be the primary and has later ones pass their launch to it.
 * claim decides by a file lock, not by the socket: the winner binds and listens, a loser connects,
 * sends encode_launch's message and waits for one acknowledging byte. serve then starts the
 * primary's thread, which runs serve_loop and handles one connection at a time through serve_one.
 * The destructor wakes that thread through a pipe and joins it before the socket is removed.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/fd.hpp"
#include "platform/paths.hpp"

namespace velto::platform {
namespace {

// The length is given because the NUL belongs to the mark; counting up to the terminator would
// yield 6.
constexpr std::string_view k_magic{"VELTO1\0", 7};
// The mark, then the body's size in four bytes.
constexpr std::size_t k_header = 7 + 4;

Error os_error(std::string_view what, int code) {
    return fail(std::string(what) + ": " + std::strerror(code) + " (os error " +
                std::to_string(code) + ")");
}

// Creates the folder if needed, then applies the same checks to a new and an existing one. The
// parent must exist.
Result<void> ensure_private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return os_error("cannot create instance folder " + folder, errno);
    struct stat info {};
    // lstat, so a symbolic link in the folder's place is seen as a link and refused.
    if (::lstat(folder.c_str(), &info) != 0)
        return os_error("cannot inspect " + folder, errno);
    if (!S_ISDIR(info.st_mode))
        return fail("instance folder " + folder + " is not a folder");
    if (info.st_uid != ::geteuid())
        return fail("instance folder " + folder + " belongs to another user");
    // Any group or other bit refuses the folder: 0750 & 077 is 050, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return fail("instance folder " + folder + " is open to other users");
    return {};
}

// The kernel supplies the peer's user, so it does not depend on what the peer sends. Both ends
// ask: claim before sending, serve_one before reading. A failed query counts as a stranger.
bool peer_is_us(int fd) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path)
        return fail("instance socket path is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

Result<void> send_all(int fd, std::string_view data, Deadline deadline) {
    auto sent = write_all_until(fd, data, deadline);
    if (sent)
        return {};
    if (sent.error().code == ETIMEDOUT)
        return fail("instance hand-over timed out");
    return os_error("instance hand-over failed", sent.error().code);
}

// Exactly count bytes or an error; fewer means the peer closed the connection before the message
// was complete.
Result<std::string> read_exact(int fd, std::size_t count, Deadline deadline) {
    std::string out(count, '\0');
    auto got = read_full(fd, out, deadline);
    if (!got)
        return got.error().code == ETIMEDOUT ? fail("timed out")
                                             : os_error("read failed", got.error().code);
    if (*got < count)
        return fail("connection closed early");
    return out;
}

}  // namespace

// The environment variable wins, then the runtime folder, then the cache folder. An empty result
// means none was found, which claim turns into an error.
std::string default_instance_folder() {
    if (const char* folder = std::getenv("VELTO_INSTANCE_DIR"); folder && *folder)
        return folder;
    if (auto runtime = runtime_dir())
        return (*runtime / "velto").string();
    // Not the shared temporary folder: anyone can take a name there first.
    auto cache = cache_dir();
    if (!cache)
        return {};
    return (*cache / "instance").string();
}

// Folder and arguments each end in NUL: "/a" with the argument "x" makes a body of 5 bytes, so the
// size field is 05 00 00 00.
std::string encode_launch(const SecondLaunch& launch) {
    std::string body = launch.working_directory;
    body += '\0';
    for (const auto& arg : launch.args) {
        body += arg;
        body += '\0';
    }
    std::string out(k_magic);
    auto size = static_cast<std::uint32_t>(body.size());
    // Lowest byte first whatever the machine's order, as serve_one reads it: 300 becomes 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xFFu);
    out += body;
    return out;
}

// Takes the body without its header. The first item is the working directory, the rest are
// arguments, and empty arguments survive.
Result<SecondLaunch> decode_launch(std::string_view body) {
    if (body.empty() || body.back() != '\0')
        return fail("malformed launch message");
    SecondLaunch launch;
    bool first = true;
    while (!body.empty()) {
        // Always finds a NUL, because the body was checked to end in one and whole items are
        // removed.
        auto end = body.find('\0');
        std::string item(body.substr(0, end));
        body.remove_prefix(end + 1);
        if (first)
            launch.working_directory = std::move(item);
        else
            launch.args.push_back(std::move(item));
        first = false;
    }
    return launch;
}

// Returns a primary instance holding the lock, or a non-primary one once the running instance has
// acknowledged self. Any other outcome is an error.
Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const SingleInstanceOptions& options,
                                                              const SecondLaunch& self) {
    std::string folder = options.folder.value_or(default_instance_folder());
    if (folder.empty())
        return fail("no folder of this user for the single-instance lock");
    if (!options.folder) {
        // The user's cache folder may not exist yet; its parents are the user's own.
        std::error_code ignored;
        // A failure shows up right after, when ensure_private_folder cannot make the folder.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    }
    VELTO_TRY(ensure_private_folder(folder));
    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    instance->m_socket_path = folder + "/instance.sock";
    instance->m_handover_timeout = options.handover_timeout;
    // Done before locking, so a path that is too long fails before any lock or socket file is
    // touched.
    VELTO_TRY(address, socket_address(instance->m_socket_path));

    std::string lock_path = folder + "/instance.lock";
    // The lock file is left in place on exit: if it were removed, two processes could hold locks
    // on different files of the same name. O_CLOEXEC keeps programs started later from inheriting
    // the descriptor and with it the lock.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0)
        return os_error("cannot open " + lock_path, errno);

    // One deadline covers the retries and the hand-over together.
    auto deadline = std::chrono::steady_clock::now() + options.handover_timeout;
    while (true) {
        // Does not block, so each turn can either take over from an instance that has gone or
        // reach the one that runs. The old socket may only be removed under the lock; otherwise a
        // live instance would lose its own.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // We are the first: a socket left by a crashed run is stale.
            ::unlink(instance->m_socket_path.c_str());
            Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (listener.get() < 0)
                return os_error("cannot create instance socket", errno);
            if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address) != 0)
                return os_error("cannot bind " + instance->m_socket_path, errno);
            ::chmod(instance->m_socket_path.c_str(), 0600);
            // From here connections queue, even before serve is called; their senders wait for the
            // acknowledgement until their own deadline.
            if (::listen(listener.get(), 16) != 0)
                return os_error("cannot listen on instance socket", errno);
            auto stop_pipe = make_pipe();
            if (!stop_pipe)
                return os_error("cannot create stop pipe", stop_pipe.error().code);
            instance->m_stop_reader = std::move(stop_pipe->read);
            instance->m_stop_writer = std::move(stop_pipe->write);
            instance->m_primary = true;
            // The lock must move into the instance: left in the local Fd, it would be released on
            // return.
            instance->m_lock = std::move(lock);
            instance->m_listener = std::move(listener);
            return instance;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return os_error("cannot lock " + lock_path, errno);

        // Another instance holds the lock: hand over. Its socket may not be bound yet.
        Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connection.get() < 0)
            return os_error("cannot create instance socket", errno);
        // Fails while the primary is between locking and listening, so any failure leads to
        // another turn with a new socket until the deadline.
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0) {
            if (!peer_is_us(connection.get()))
                return fail("the running instance belongs to another user; not handing over");
            VELTO_TRY(send_all(connection.get(), encode_launch(self), deadline));
            auto ack = read_exact(connection.get(), 1, deadline);
            // Not tried again: the launch may have arrived even without an answer, and a second
            // try could deliver it twice.
            if (!ack || (*ack)[0] != '\x06')
                return fail("the running instance did not acknowledge the hand-over");
            return instance;  // not primary
        }
        // Tested after the attempt, so even a zero timeout gets one try.
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("the running instance does not answer on " + instance->m_socket_path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The order matters. The thread is stopped first, as it uses the members; the socket is removed
// while m_lock is still held, so it cannot be a successor's.
SingleInstance::~SingleInstance() {
    if (m_stop_writer) {
        char byte = 1;
        (void)!::write(m_stop_writer.get(), &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_primary)
        ::unlink(m_socket_path.c_str());
}

// Does nothing on a non-primary instance or when already serving. The handler is stored before the
// thread starts, so the thread sees it. It runs on that thread and must not destroy this object,
// as the thread would then join itself.
void SingleInstance::serve(Handler handler) {
    if (!m_primary || m_thread.joinable())
        return;
    m_handler = std::move(handler);
    m_thread = std::thread([this] { serve_loop(); });
}

void SingleInstance::serve_loop() {
    while (true) {
        // Waits without a time limit; the stop pipe is what wakes the thread at shutdown.
        pollfd entries[2] = {{m_listener.get(), POLLIN, 0}, {m_stop_reader.get(), POLLIN, 0}};
        int ready = ::poll(entries, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listener, so connections still waiting at shutdown are not served.
        if (entries[1].revents)
            return;
        if (entries[0].revents & POLLIN) {
            const Fd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection)
                serve_one(connection.get());
        }
    }
}

// Every early return closes the connection without the acknowledgement, which the sender reports
// as a failed hand-over. The deadline keeps a peer that sends nothing from holding up the others
// for longer than m_handover_timeout.
void SingleInstance::serve_one(int connection) {
    if (!peer_is_us(connection))
        return;
    auto deadline = std::chrono::steady_clock::now() + m_handover_timeout;
    auto header = read_exact(connection, k_header, deadline);
    if (!header || std::string_view(*header).substr(0, k_magic.size()) != k_magic)
        return;
    std::uint32_t size = 0;
    // Through unsigned char first, since a negative char would set the higher bits as well.
    for (int i = 0; i < 4; ++i)
        size |= static_cast<std::uint32_t>(static_cast<unsigned char>((*header)[7 + i])) << (8 * i);
    // Must precede read_exact, which allocates the full size before it reads.
    if (size > max_launch_message)
        return;
    auto body = read_exact(connection, size, deadline);
    if (!body)
        return;
    auto launch = decode_launch(*body);
    if (!launch)
        return;
    // Sent before the handler runs, so the second process need not wait for its work.
    char ack = '\x06';
    (void)send_all(connection, std::string_view(&ack, 1), deadline);
    if (m_handler)
        m_handler(std::move(launch).value());
}

}  // namespace velto::platform
