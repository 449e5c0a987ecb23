#pragma once
// A file's content through its open descriptor, for the fs plugin: the bounded read and the
// streamed copy that keeps holes.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "framework/payload.hpp"
#include "records/result.hpp"

namespace velto::fw::builtin {

// The most one read answers. The page gets a read as one buffer, and the document upload then
// sends it on as one base64 text, which the page's engine caps at 2^31 - 1 characters: 1 GiB
// encodes to about 1.43 Gi of them, so nothing much larger could go further anyway.
inline constexpr std::uint64_t max_read_bytes = std::uint64_t{1} << 30;
// How long a read of a pipe or device waits for its next byte before it gives up.
inline constexpr std::chrono::seconds read_idle_limit{30};

// The whole content. A regular file's size is taken from the descriptor first: above the
// limit it is refused before any of it is read, else it goes into one buffer of that size (what
// is written after the size was taken is not part of the read). A file whose size the system
// does not tell (0 for /proc files, pipes, devices) is read in pieces and refused once it
// passes the limit. The descriptor may be non-blocking: a pipe waits at most the idle limit for
// each piece.
Result<Bytes> read_fd(int fd, const std::filesystem::path& path);

// Copies the regular file `in` (of the state `info`) into `out`, a piece at a time: only its
// data regions are written, so a hole stays a hole, and `out` ends at `in`'s size.
Result<void> copy_fd(int in, const struct stat& info, int out, const std::filesystem::path& from,
                     const std::filesystem::path& to);

}  // namespace velto::fw::builtin
