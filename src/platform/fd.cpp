/*
 * Moves bytes through descriptors and bounds the waiting by a deadline. The timed routines share
 * wait_ready, which works out the time left anew for each poll; because the deadline is a fixed
 * point in time, interruptions and partial transfers do not extend it. read_full repeats
 * read_some_until, while write_all_until runs its own loop because sockets and other descriptors
 * need different calls. write_all stands apart and never waits for readiness.
 */
#include "platform/fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace velto::platform {

namespace {

using Clock = std::chrono::steady_clock;

FdError last_error() {
    return FdError{errno};
}

}  // namespace

int write_all(int fd, std::string_view data, std::optional<off_t> at) {
    while (!data.empty()) {
        const ssize_t n = at ? ::pwrite(fd, data.data(), data.size(), *at)
                             : ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        if (at)
            *at += n;
    }
    return 0;
}

int poll_milliseconds(Deadline deadline) {
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // Less than a millisecond left is cut to 0, so poll only looks and does not sleep. The cap
    // below, about eleven and a half days, keeps the count within an int.
    if (left <= 0)
        return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

Result<void, FdError> wait_ready(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd item{fd, events, 0};
        const int ready = ::poll(&item, 1, poll_milliseconds(deadline));
        // A hang-up or an error on the descriptor also counts as ready; the caller's next read or
        // write then reports it.
        if (ready > 0)
            return {};
        if (ready == 0)
            return FdError{ETIMEDOUT};
        if (errno != EINTR)
            return last_error();
    }
}

Result<std::size_t, FdError> read_some_until(int fd, std::span<char> buffer, Deadline deadline) {
    bool wait_first = false;
    if (deadline) {
        const int flags = ::fcntl(fd, F_GETFL);
        // If the flags cannot be read, the read below runs at once and reports the descriptor's
        // error itself.
        wait_first = flags >= 0 && !(flags & O_NONBLOCK);
    }
    for (;;) {
        if (wait_first) {
            if (auto ready = wait_ready(fd, POLLIN, deadline); !ready)
                return ready.error();
        }
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait_first = true;
        else if (errno != EINTR)
            return last_error();
    }
}

Result<std::size_t, FdError> read_full(int fd, std::span<char> buffer, Deadline deadline) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // One deadline covers all rounds. If a later round fails, only the error is returned, and
        // the count of bytes already in the buffer is lost.
        auto got = read_some_until(fd, buffer.subspan(filled), deadline);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        filled += *got;
    }
    return filled;
}

Result<void, FdError> write_all_until(int fd, std::string_view data, Deadline deadline) {
    bool socket = true;  // until the system says otherwise
    while (!data.empty()) {
        ssize_t n = -1;
        if (socket) {
            // With a deadline even a blocking socket must answer EAGAIN when full, so that the
            // waiting happens in wait_ready; without one, send itself may block.
            n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
            if (n < 0 && errno == ENOTSOCK) {
                socket = false;
                // A blocking write could outlast any deadline.
                const int flags = deadline ? ::fcntl(fd, F_GETFL) : -1;
                // The flag belongs to the open file description, so duplicates of this descriptor
                // become non-blocking as well.
                if (flags >= 0 && !(flags & O_NONBLOCK))
                    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
                continue;
            }
        } else {
            n = ::write(fd, data.data(), data.size());
        }
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return last_error();
        // Reached when there was no room or nothing was taken; the loop then tries again with the
        // rest.
        if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready)
            return ready.error();
    }
    return {};
}

Result<PipeEnds, FdError> make_pipe() {
    int raw[2];
    if (::pipe2(raw, O_CLOEXEC) != 0)
        return last_error();
    PipeEnds ends{Fd(raw[0]), Fd(raw[1])};
    for (Fd* end : {&ends.read, &ends.write}) {
        if (end->get() > 2)
            continue;
        // If stdin was closed, the pipe may come back as 0 and 3: the read end is then duplicated
        // to the first free number from 3 up, here at least 4, and the assignment below closes 0.
        Fd moved(::fcntl(end->get(), F_DUPFD_CLOEXEC, 3));
        if (!moved)
            return last_error();
        *end = std::move(moved);
    }
    return ends;
}

}  // namespace velto::platform
