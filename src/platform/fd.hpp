#pragma once
// An open file descriptor, owned: closed when dropped or replaced, moved but never copied; the one
// way to make a pipe; and the routines that move bytes through a descriptor: the whole-buffer
// write (untimed, for forked children too), and the timed wait, read and write, which a deadline
// bounds.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "records/result.hpp"

namespace velto::platform {

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // The descriptor held before is closed at once, as dropping it would.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }
    // Gives the descriptor up without closing it (to an owner such as fdopendir).
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now: 0, or the errno of the close (for a written file perhaps the write's own,
    // which dropping the descriptor would lose). Empty afterwards either way.
    [[nodiscard]] int close() noexcept {
        if (m_fd < 0)
            return 0;
        return ::close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes all of `data` to `fd`, repeating short and interrupted writes: from the file offset
// `at` when one is given (pwrite, the descriptor's own offset untouched), else where the
// descriptor stands. Answers 0, or the errno of the write that failed, with part of the data
// perhaps written. A descriptor that is not ready (non-blocking, EAGAIN) is such a failure.
// Async-signal-safe: a forked child may call it.
[[nodiscard]] int write_all(int fd, std::string_view data, std::optional<off_t> at = std::nullopt);

// What a timed routine below answers when it fails: the errno, ETIMEDOUT once its deadline
// has passed.
struct FdError {
    int code = 0;
};

// When a wait must end; none: it may last as long as it takes.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The timeout poll(2) takes for a wait until `deadline`: -1 without one, 0 once it has passed.
int poll_milliseconds(Deadline deadline);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT); interrupted waits go on.
Result<void, FdError> wait_ready(int fd, short events, Deadline deadline);

// Reads what is there, at least one byte: the count, 0 only at the end of the stream.
// Interrupted reads are repeated. With nothing there yet, the wait ends at the deadline: a
// non-blocking descriptor is waited on once it has nothing, a blocking one before each read so
// that the read cannot outlast the deadline.
Result<std::size_t, FdError> read_some_until(int fd, std::span<char> buffer, Deadline deadline);

// Reads until `buffer` is full or the stream ends: the count, short of its size only at the end.
Result<std::size_t, FdError> read_full(int fd, std::span<char> buffer, Deadline deadline);

// Writes all of `data`, waiting for room while the reader is slow, at most until the deadline
// (part of the data may be written then). A socket is written with MSG_NOSIGNAL: a peer that
// has gone gives EPIPE, not SIGPIPE. To keep a deadline, any other blocking descriptor is made
// non-blocking (for good), so it must be the caller's alone.
Result<void, FdError> write_all_until(int fd, std::string_view data, Deadline deadline);

// Both ends of a new pipe, close-on-exec and above the standard stream numbers (so a child's
// dup2 onto 0, 1 or 2 can never clobber another pipe end).
struct PipeEnds {
    Fd read;
    Fd write;
};
Result<PipeEnds, FdError> make_pipe();

}  // namespace velto::platform
