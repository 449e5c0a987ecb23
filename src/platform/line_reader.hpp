#pragma once
// Lines from a descriptor (a child's pipe, a file), read through an 8 KiB buffer. A line may be
// longer than the buffer, up to the reader's bound, so a writer that never ends a line cannot
// make us hold all it writes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/fd.hpp"
#include "platform/pipe.hpp"
#include "records/result.hpp"

namespace velto::platform {

class LineReader {
public:
    LineReader(Fd fd, std::size_t max_line) : m_fd(std::move(fd)), m_max_line(max_line) {}
    LineReader(Pipe pipe, std::size_t max_line) : LineReader(pipe.take_fd(), max_line) {}
    // The next line without its line feed; the last piece of a stream without one is a line
    // too; nullopt at end of stream. A timeout bounds the wait for each chunk of data
    // (read_timeout_text). A line of more than the bound's bytes fails with line_too_long_text,
    // and so does every later call: the rest of that line is not read.
    Result<std::optional<std::string>> read_line(
        std::optional<std::chrono::milliseconds> timeout = {});

private:
    Fd m_fd;
    std::size_t m_max_line;
    std::string m_buffer;
    std::size_t m_start = 0;
    bool m_eof = false;
    bool m_too_long = false;
};

// "a line is longer than {max_line} bytes"
std::string line_too_long_text(std::size_t max_line);

}  // namespace velto::platform
