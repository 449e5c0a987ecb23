#pragma once
// An open file descriptor, owned: closed when dropped, moved but never copied.

#include <unistd.h>

#include <utility>

namespace velto::platform {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it (to an owner such as fdopendir).
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

}  // namespace velto::platform
