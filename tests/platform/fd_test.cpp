// The owned descriptor: whatever it held is closed when it goes, is replaced or is closed. The one
// routine that writes a whole buffer: writes the system cuts short or a signal interrupts are
// carried on to the end, and a descriptor that fails answers its errno. The timed wait, read and
// write, and the one way to make a pipe.
#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/test_env.hpp"

namespace velto::platform {
namespace {

namespace stdfs = std::filesystem;

std::atomic<int> interruptions{0};
extern "C" void count_interruption(int) {
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

// A signal's action for as long as this lives. Without SA_RESTART, a write the signal
// interrupts returns: with EINTR when nothing was written yet, else short.
class SignalAction {
public:
    SignalAction(int signal, void (*handler)(int)) : m_signal(signal) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(m_signal, &action, &m_before);
    }
    ~SignalAction() { sigaction(m_signal, &m_before, nullptr); }
    SignalAction(const SignalAction&) = delete;
    SignalAction& operator=(const SignalAction&) = delete;

private:
    int m_signal;
    struct sigaction m_before {};
};

// Whether the thread `tid` sleeps inside a write(2).
bool blocked_in_write(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    in >> number;
    return number == std::to_string(SYS_write);
}

// Waits (within the hang bound) until `ready` holds.
bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + test::hang_bound();
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

std::string patterned(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

std::string read_file(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct TempFolder {
    stdfs::path path;
    TempFolder() {
        std::string pattern = (stdfs::temp_directory_path() / "velto-fd-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { stdfs::remove_all(path); }
};

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Every way an Fd lets go of a descriptor closes it, but release, which hands it on open.
TEST(PlatformFd, EveryDescriptorHeldIsClosedOnceWhenItGoesOrIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(std::optional<Fd>&)> let_go;
        bool stays_open;
    };
    const Case cases[] = {
        {"dropped", [](std::optional<Fd>& fd) { fd.reset(); }, false},
        {"reset to another", [](std::optional<Fd>& fd) { fd->reset(open_null()); }, false},
        {"assigned another", [](std::optional<Fd>& fd) { *fd = Fd(open_null()); }, false},
        {"assigned an empty one", [](std::optional<Fd>& fd) { *fd = Fd(); }, false},
        {"closed", [](std::optional<Fd>& fd) { EXPECT_EQ(fd->close(), 0); }, false},
        {"moved from", [](std::optional<Fd>& fd) { const Fd taken(std::move(*fd)); }, false},
        {"released", [](std::optional<Fd>& fd) { EXPECT_GE(fd->release(), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int raw = open_null();
        ASSERT_GE(raw, 0);
        std::optional<Fd> fd(std::in_place, raw);
        c.let_go(fd);
        EXPECT_EQ(is_open(raw), c.stays_open);
        if (c.stays_open)
            ::close(raw);
    }
}

// A close that fails says why, once; an empty Fd closes nothing.
TEST(PlatformFd, CloseAnswersTheErrnoOfAFailedClose) {
    EXPECT_EQ(Fd().close(), 0);
    const int raw = open_null();
    ASSERT_GE(raw, 0);
    Fd fd(raw);
    ASSERT_EQ(::close(raw), 0);  // closed behind its back
    EXPECT_EQ(fd.close(), EBADF);
    EXPECT_FALSE(fd);
    EXPECT_EQ(fd.close(), 0) << "empty afterwards";
}

// A pipe of one page, full before the write begins: the first write sleeps without having
// written anything, and each later one sleeps after a page. Every time the writer sleeps inside a
// write it is signalled, which ends that write with EINTR (the first) or short (the rest), and
// only then is a page read. The whole text arrives in order, and the routine answers success.
TEST(PlatformFd, WriteAllCarriesOnThroughInterruptedAndShortWrites) {
    const SignalAction interrupting(SIGUSR1, count_interruption);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const Fd reader(ends[0]);
    Fd writer(ends[1]);
    const int page = ::fcntl(writer.get(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0);
    const std::string filler(static_cast<std::size_t>(page), '#');
    ASSERT_EQ(::write(writer.get(), filler.data(), filler.size()),
              static_cast<ssize_t>(filler.size()));

    const std::string text = patterned(static_cast<std::size_t>(page) * 16 + 123);
    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> finished{false};
    int answer = -1;
    std::thread writing([&] {
        writer_tid = static_cast<pid_t>(::syscall(SYS_gettid));
        answer = write_all(writer.get(), text);
        finished = true;
    });

    std::string received;
    std::string piece(static_cast<std::size_t>(page), '\0');
    const auto read_piece = [&] {
        const ssize_t got = ::read(reader.get(), piece.data(), piece.size());
        if (got > 0)
            received.append(piece, 0, static_cast<std::size_t>(got));
        return got > 0;
    };
    for (;;) {
        ASSERT_TRUE(wait_until([&] {
            return finished || (writer_tid != 0 && blocked_in_write(writer_tid));
        })) << "the writer neither slept in a write nor finished";
        if (finished)
            break;
        // The handler runs as the write returns: it has ended before the pipe gains room.
        const int before = interruptions.load();
        ASSERT_EQ(::pthread_kill(writing.native_handle(), SIGUSR1), 0);
        ASSERT_TRUE(wait_until([&] { return interruptions.load() > before; }));
        ASSERT_TRUE(read_piece());
    }
    writing.join();
    writer.reset();  // what is left, to its end
    while (read_piece()) {
    }
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(received.size(), filler.size() + text.size());
    EXPECT_TRUE(received == filler + text) << "the bytes arrive as written, in order";
}

// A write the file-size limit cuts short, and the next one refused: the part below the limit is
// written, whether at the descriptor's offset or at a given one, and the answer is EFBIG.
TEST(PlatformFd, WriteAllAnswersTheErrnoOfAWriteThatFailsAfterAShortOne) {
    const TempFolder folder;
    const SignalAction ignored(SIGXFSZ, SIG_IGN);  // the write fails instead of killing us
    rlimit limit{}, saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);

    const std::string text = patterned(10000);
    struct Case {
        const char* name;
        std::optional<off_t> at;
    };
    for (const Case& c : {Case{"at its offset", std::nullopt}, Case{"at an offset", 100}}) {
        SCOPED_TRACE(c.name);
        const stdfs::path path = folder.path / c.name;
        const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        const off_t start = c.at.value_or(0);
        limit = saved;
        limit.rlim_cur = static_cast<rlim_t>(start) + 6000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const int answer = write_all(fd.get(), text, c.at);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(answer, EFBIG);
        const std::string written = read_file(path);
        ASSERT_EQ(written.size(), static_cast<std::size_t>(start) + 6000);
        EXPECT_TRUE(written.substr(static_cast<std::size_t>(start)) == text.substr(0, 6000));
        // A positioned write leaves the descriptor's own offset where it was.
        EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), c.at ? 0 : 6000);
    }
}

// Descriptors that take no byte: each answers the system's own errno, at once.
TEST(PlatformFd, WriteAllAnswersTheErrnoOfADescriptorThatFails) {
    const TempFolder folder;
    const stdfs::path file = folder.path / "file";
    std::ofstream(file) << "x";
    const SignalAction ignored(SIGPIPE, SIG_IGN);  // EPIPE instead of the end of the process
    Fd kept_reader;

    struct Case {
        const char* name;
        std::function<Fd()> open;
        int error;
    };
    const Case cases[] = {
        {"opened for reading only", [&] { return Fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); },
         EBADF},
        {"a device that is full", [] { return Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC)); },
         ENOSPC},
        {"a pipe without a reader",
         [] {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0)
                 return Fd();
             ::close(ends[0]);
             return Fd(ends[1]);
         },
         EPIPE},
        {"a non-blocking pipe that is full",
         [&] {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
                 return Fd();
             kept_reader.reset(ends[0]);  // the pipe has a reader, and no room
             const std::string fill(1 << 20, 'f');
             while (::write(ends[1], fill.data(), fill.size()) > 0) {
             }
             return Fd(ends[1]);
         },
         EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fd fd = c.open();
        ASSERT_TRUE(fd);
        EXPECT_EQ(write_all(fd.get(), "some text"), c.error);
    }
    EXPECT_EQ(write_all(-1, "some text"), EBADF);
    EXPECT_EQ(write_all(-1, ""), 0) << "nothing to write is done at once";
}

// A deadline only ends a wait for data: a blocking descriptor is waited on before its read, a
// non-blocking one after a read that found nothing, so a FIFO that never had a writer answers
// its end at once.
TEST(PlatformFd, TimedReadsWaitOnlyForDataThatIsNotThere) {
    const auto soon = [] {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    };
    const Deadline long_wait = std::chrono::steady_clock::now() + test::hang_bound();
    char buffer[16];
    for (const int flags : {O_CLOEXEC, O_CLOEXEC | O_NONBLOCK}) {
        SCOPED_TRACE(flags & O_NONBLOCK ? "non-blocking pipe" : "blocking pipe");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, flags), 0);
        const Fd reader(ends[0]);
        Fd writer(ends[1]);
        auto nothing = read_some_until(reader.get(), buffer, soon());
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().code, ETIMEDOUT);
        ASSERT_EQ(write_all(writer.get(), "hello"), 0);
        auto some = read_some_until(reader.get(), buffer, long_wait);
        ASSERT_TRUE(some) << some.error().code;
        EXPECT_EQ(std::string_view(buffer, *some), "hello");
        writer.reset();
        auto end = read_some_until(reader.get(), buffer, long_wait);
        ASSERT_TRUE(end) << end.error().code;
        EXPECT_EQ(*end, 0u);
    }

    TempFolder folder;
    const stdfs::path fifo = folder.path / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Fd lonely(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(lonely);
    auto at_once = read_some_until(lonely.get(), buffer, long_wait);
    ASSERT_TRUE(at_once) << at_once.error().code;
    EXPECT_EQ(*at_once, 0u);
    EXPECT_EQ(read_some_until(-1, buffer, std::nullopt).error().code, EBADF);
}

// A full read gathers what comes in pieces, short only at the end of the stream.
TEST(PlatformFd, AFullReadFillsTheBufferOrStopsAtTheEnd) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const Fd reader(ends[0]);
    Fd writer(ends[1]);
    std::thread pieces([&] {
        for (const char* piece : {"he", "ll", "o, ", "world"})
            EXPECT_EQ(write_all(writer.get(), piece), 0);
        writer.reset();
    });
    char first[5];
    auto full = read_full(reader.get(), first, std::nullopt);
    ASSERT_TRUE(full);
    EXPECT_EQ(std::string_view(first, *full), "hello");
    char rest[32];
    auto shorter =
        read_full(reader.get(), rest, std::chrono::steady_clock::now() + test::hang_bound());
    pieces.join();
    ASSERT_TRUE(shorter);
    EXPECT_EQ(std::string_view(rest, *shorter), ", world");
}

// A reader that stops reading ends a timed write at its deadline; a socket whose peer has gone
// fails with EPIPE and raises no SIGPIPE, which would end this process; a slow reader gets
// everything.
TEST(PlatformFd, TimedWritesEndAtTheDeadlineAndRaiseNoSigpipe) {
    const std::string big = patterned(4 << 20);
    {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const Fd reader(ends[0]);
        const Fd writer(ends[1]);
        auto stuck = write_all_until(
            writer.get(), big, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        ASSERT_FALSE(stuck);
        EXPECT_EQ(stuck.error().code, ETIMEDOUT);
        EXPECT_TRUE(::fcntl(writer.get(), F_GETFL) & O_NONBLOCK) << "made non-blocking";
    }
    {
        const SignalAction default_pipe(SIGPIPE, SIG_DFL);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const Fd ours(pair[0]);
        ::close(pair[1]);
        for (const Deadline deadline :
             {Deadline(), Deadline(std::chrono::steady_clock::now() + test::hang_bound())}) {
            auto gone = write_all_until(ours.get(), "x", deadline);
            ASSERT_FALSE(gone);
            EXPECT_EQ(gone.error().code, EPIPE);
        }
    }
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int ends[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                         : ::pipe2(ends, O_CLOEXEC),
                  0);
        Fd reader(ends[0]);
        const Fd writer(ends[1]);
        std::string received;
        std::thread slow([&] {
            char chunk[4096];
            while (received.size() < big.size()) {
                auto got = read_some_until(reader.get(), chunk, std::nullopt);
                if (!got || *got == 0)
                    return;
                received.append(chunk, *got);
            }
        });
        auto written = write_all_until(writer.get(), big,
                                       std::chrono::steady_clock::now() + test::hang_bound());
        slow.join();
        ASSERT_TRUE(written) << written.error().code;
        EXPECT_TRUE(received == big) << "the data came through changed";
    }
}

// With the standard input closed, the system would hand out 0 for a new pipe end.
TEST(PlatformFd, APipesEndsStayAboveTheStandardStreams) {
    const Fd saved(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    ASSERT_TRUE(saved);
    ::close(0);
    auto pipe = make_pipe();
    ASSERT_EQ(::dup2(saved.get(), 0), 0);
    ASSERT_TRUE(pipe) << pipe.error().code;
    for (const Fd* end : {&pipe->read, &pipe->write}) {
        EXPECT_GT(end->get(), 2);
        EXPECT_TRUE(::fcntl(end->get(), F_GETFD) & FD_CLOEXEC);
    }
    ASSERT_EQ(write_all(pipe->write.get(), "through"), 0);
    char buffer[16];
    auto got = read_some_until(pipe->read.get(), buffer, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(buffer, *got), "through");
}

}  // namespace
}  // namespace velto::platform
