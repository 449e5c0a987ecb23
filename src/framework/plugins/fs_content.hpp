#pragma once
// A file's content through its open descriptor, for the fs plugin: the bounded read, the bounded
// line, the write that waits for a pipe and the streamed copy that keeps holes.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/payload.hpp"
#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::fw::builtin {

// The most one read answers. The page gets a read as one buffer, and the document upload then
// sends it on as one base64 text, which the page's engine caps at 2^31 - 1 characters: 1 GiB
// encodes to about 1.43 Gi of them, so nothing much larger could go further anyway.
inline constexpr std::uint64_t max_read_bytes = std::uint64_t{1} << 30;
// The longest line a line reader answers: far beyond any line of a text file that is read line
// by line, and small enough that its answer stays cheap. The line goes to the page as a JSON
// text, in which a control character takes six bytes: at 32 MiB that text is at most 192 MiB, and
// the answer's peak, its copies on the way included, about 300 MiB.
inline constexpr std::size_t max_line_bytes = std::size_t{32} << 20;
// How long a read or a write of a pipe or device waits for its next byte before it gives up.
inline constexpr std::chrono::seconds idle_limit{30};

// The whole content. A regular file's size is taken from the descriptor first: above the
// limit it is refused before any of it is read, else it goes into one buffer of that size (what
// is written after the size was taken is not part of the read). A file whose size the system
// does not tell (0 for /proc files, pipes, devices) is read in pieces and refused once it
// passes the limit. The descriptor may be non-blocking: a pipe waits at most the idle limit for
// each piece.
Result<Bytes> read_fd(int fd, const std::filesystem::path& path);

// Writes all of `data`. On a non-blocking descriptor (a pipe, a device), each piece waits at most
// the idle limit for room.
Result<void> write_fd(int fd, std::string_view data, const std::filesystem::path& path);

// A file read line by line through its descriptor, which may be non-blocking: a pipe waits at
// most the idle limit for each piece, as read_fd does. Not thread-safe.
class FileLines {
public:
    FileLines(platform::Fd fd, std::filesystem::path path);
    // The next line without its line ending ("\n" or "\r\n"), nullopt at the end of the file; the
    // last piece of a file without a final line feed is a line too (a "\r" it ends with dropped). A
    // line longer than max_line_bytes is refused once that much of it has been read, and a failed
    // read is an error, never the end.
    Result<std::optional<std::string>> next();

private:
    platform::Fd m_fd;
    std::filesystem::path m_path;
    std::string m_buffer;       // read, not yet answered: from m_start on
    std::size_t m_start = 0;    // where the next line starts
    std::size_t m_scanned = 0;  // how far m_buffer has been looked through for a line feed
    bool m_ended = false;
};

// Copies the regular file `in` (of the state `info`) into `out`, a piece at a time: only its
// data regions are written, so a hole stays a hole, and `out` ends at `in`'s size.
Result<void> copy_fd(int in, const struct stat& info, int out, const std::filesystem::path& from,
                     const std::filesystem::path& to);

}  // namespace velto::fw::builtin
