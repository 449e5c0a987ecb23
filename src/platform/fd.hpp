#pragma once
// An open file descriptor, owned: closed when dropped or replaced, moved but never copied; and
// the one routine that writes a whole buffer to a descriptor.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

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

}  // namespace velto::platform
