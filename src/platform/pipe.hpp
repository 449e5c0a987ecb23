#pragma once
// One end of a pipe, owned, with its reads and writes bounded in time: a child's standard
// stream as Process hands it out.
//
// Failures are values carrying the system's text in the form "{description} (os error {code})".

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::platform {

// Text of a pipe write that could not finish before its deadline (kind timed_out).
inline constexpr std::string_view write_timeout_text = "Write timed out (os error 110)";
// Text of a pipe read that saw no data before its deadline (kind timed_out).
inline constexpr std::string_view read_timeout_text = "Read timed out (os error 110)";

// The error of a timed descriptor routine as a pipe reports it: the texts above at the deadline,
// else the system's text.
Error pipe_error(FdError error, std::string_view timeout_text);

// Reads and writes may run on different threads.
class Pipe {
public:
    Pipe() = default;
    explicit Pipe(Fd fd) : m_fd(std::move(fd)) {}

    bool is_open() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd.get(); }
    void close() { m_fd.reset(); }
    // The descriptor, given up to a new owner (a LineReader); the pipe is closed afterwards.
    Fd take_fd() { return std::move(m_fd); }

    // Reads what is there (at least one byte, blocking until then); 0 means end of stream.
    // Interrupted reads are repeated. With a timeout, no data in time fails with
    // read_timeout_text.
    Result<std::size_t> read_some(std::span<char> buffer,
                                  std::optional<std::chrono::milliseconds> timeout = {});
    // Writes all of `data`. Without a timeout it blocks as long as the reader is slow; with one,
    // a reader that stops reading makes it fail with write_timeout_text once the time is up
    // (part of the data may have been written). A closed reader gives "Broken pipe (os error 32)".
    Result<void> write_all(std::string_view data,
                           std::optional<std::chrono::milliseconds> timeout = {});

private:
    Fd m_fd;
};

// The deadline `timeout` from now; none without one.
Deadline deadline_after(std::optional<std::chrono::milliseconds> timeout);

}  // namespace velto::platform
