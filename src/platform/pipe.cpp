/*
 * Adds optional time limits to reads and writes on an owned pipe descriptor, turning each timeout
 * into one fixed point in time and descriptor errors into result values.
 */
#include "platform/pipe.hpp"

#include <cerrno>
#include <string>

#include "platform/paths.hpp"

namespace velto::platform {

Error pipe_error(FdError error, std::string_view timeout_text) {
    if (error.code == ETIMEDOUT)
        return fail(ErrorKind::timed_out, std::string(timeout_text));
    return os_error(error.code);
}

Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout)
        return std::nullopt;
    // The steady clock keeps wall-clock changes from stretching or shortening the wait.
    return std::chrono::steady_clock::now() + *timeout;
}

Result<std::size_t> Pipe::read_some(std::span<char> buffer,
                                    std::optional<std::chrono::milliseconds> timeout) {
    // A pipe that was closed, or whose descriptor was taken, fails here before any read is tried.
    if (!m_fd)
        return os_error(EBADF);
    auto got = read_some_until(m_fd.get(), buffer, deadline_after(timeout));
    if (!got)
        return pipe_error(got.error(), read_timeout_text);
    return *got;
}

Result<void> Pipe::write_all(std::string_view data,
                             std::optional<std::chrono::milliseconds> timeout) {
    if (!m_fd)
        return os_error(EBADF);
    if (auto written = write_all_until(m_fd.get(), data, deadline_after(timeout)); !written)
        return pipe_error(written.error(), write_timeout_text);
    return {};
}

}  // namespace velto::platform
