// A file's content through its descriptor: read into one buffer of the file's own size, or in
// pieces up to the limit when the system does not tell the size; copied region by region.

#include "framework/plugins/fs_content.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/plugins/fs_descriptors.hpp"
#include "platform/fd.hpp"

namespace velto::fw::builtin {

namespace stdfs = std::filesystem;

namespace {

Error read_failed(const stdfs::path& path, int error) {
    return fail(io_error("read file", path, {error, std::generic_category()}));
}

Error too_large(const stdfs::path& path) {
    return fail(io_error("read file", path, {EFBIG, std::generic_category()}) +
                " (a read takes at most 1 GiB)");
}

Error line_too_long(const stdfs::path& path) {
    return fail("failed to read file " + clipped(path) + ": line too long (a line takes at most " +
                std::to_string(max_line_bytes >> 20) + " MiB)");
}

// The error of a read that stopped: its system reason, or the idle limit.
Error read_stopped(const stdfs::path& path, platform::FdError error) {
    if (error.code == ETIMEDOUT) {
        return fail("failed to read file " + clipped(path) + ": nothing came to read for " +
                    std::to_string(idle_limit.count()) + " s");
    }
    return read_failed(path, error.code);
}

// A descriptor with nothing to read yet (a pipe opened non-blocking) is waited on, at most the
// idle limit each time.
platform::Deadline idle_deadline() {
    return std::chrono::steady_clock::now() + idle_limit;
}

std::span<char> as_chars(std::uint8_t* bytes, std::size_t size) {
    return {reinterpret_cast<char*>(bytes), size};
}

// Grows `out` by `more` bytes; a buffer the process cannot have is an error, not an exception.
Result<void> grow(Bytes& out, std::size_t more, const stdfs::path& path) {
    try {
        out.resize(out.size() + more);
    } catch (const std::bad_alloc&) {
        return read_failed(path, ENOMEM);
    } catch (const std::length_error&) {
        return read_failed(path, ENOMEM);
    }
    return {};
}

Result<Bytes> read_sized(int fd, std::size_t size, const stdfs::path& path) {
    Bytes out;
    VELTO_TRY(grow(out, size, path));
    // Shorter now, perhaps, than when its size was taken.
    const auto filled = platform::read_full(fd, as_chars(out.data(), size), idle_deadline());
    if (!filled)
        return read_stopped(path, filled.error());
    out.resize(*filled);
    return out;
}

Result<Bytes> read_pieces(int fd, const stdfs::path& path) {
    Bytes out;
    std::uint8_t piece[64 * 1024];
    for (;;) {
        const auto got =
            platform::read_some_until(fd, as_chars(piece, sizeof piece), idle_deadline());
        if (!got)
            return read_stopped(path, got.error());
        const std::size_t n = *got;
        if (n == 0)
            return out;
        if (out.size() + n > max_read_bytes)
            return too_large(path);
        const std::size_t at = out.size();
        VELTO_TRY(grow(out, n, path));
        std::copy_n(piece, n, out.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

Error write_failed(const stdfs::path& path, int error) {
    return fail(io_error("write file", path, {error, std::generic_category()}));
}

// Copies the bytes [from, to) of `in` to the same place in `out`; answers where it stopped,
// short of `to` when `in` ended sooner.
Result<off_t> copy_region(int in, int out, off_t from, off_t to, std::vector<std::uint8_t>& buffer,
                          const stdfs::path& source, const stdfs::path& target) {
    for (off_t at = from; at < to;) {
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(to - at, static_cast<off_t>(buffer.size())));
        const ssize_t got = ::pread(in, buffer.data(), want, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return read_failed(source, errno);
        if (got == 0)
            return at;
        const std::string_view piece(reinterpret_cast<const char*>(buffer.data()),
                                     static_cast<std::size_t>(got));
        if (const int error = platform::write_all(out, piece, at))
            return write_failed(target, error);
        at += got;
    }
    return to;
}

}  // namespace

Result<Bytes> read_fd(int fd, const stdfs::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return read_failed(path, errno);
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > max_read_bytes)
            return too_large(path);
        return read_sized(fd, static_cast<std::size_t>(info.st_size), path);
    }
    return read_pieces(fd, path);
}

Result<void> write_fd(int fd, std::string_view data, const stdfs::path& path) {
    // The idle limit runs afresh whenever the reader takes something: a slow reader is waited
    // for, one that takes nothing is given up on.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return write_failed(path, errno);
        if (auto ready = platform::wait_ready(fd, POLLOUT, idle_deadline()); !ready) {
            if (ready.error().code != ETIMEDOUT)
                return write_failed(path, ready.error().code);
            return fail("failed to write file " + clipped(path) + ": nothing was taken for " +
                        std::to_string(idle_limit.count()) + " s");
        }
    }
    return {};
}

FileLines::FileLines(platform::Fd fd, stdfs::path path)
    : m_fd(std::move(fd)), m_path(std::move(path)) {}

// The bytes are read straight into the buffer, and a long line leaves as the buffer itself. Once
// a line is past a MiB, the buffer takes room for the longest line at once: only what is read is
// touched, and the line is never copied again on the way, so that it costs about its own size
// (a line past the bound, about the bound).
Result<std::optional<std::string>> FileLines::next() {
    constexpr std::size_t piece = 64 * 1024;
    constexpr std::size_t long_line = std::size_t{1} << 20;
    for (;;) {
        const std::size_t feed = m_buffer.find('\n', m_scanned);
        if (feed != std::string::npos || (m_ended && m_start < m_buffer.size())) {
            const bool last = feed == std::string::npos;  // at the end, without a line feed
            const std::size_t after = last ? m_buffer.size() : feed + 1;
            std::size_t stop = last ? m_buffer.size() : feed;
            if (stop > m_start && m_buffer[stop - 1] == '\r')
                --stop;
            if (stop - m_start > max_line_bytes)
                return line_too_long(m_path);
            std::string line;
            if (m_start == 0 && stop >= piece) {
                std::string rest = m_buffer.substr(after);
                m_buffer.resize(stop);
                line = std::exchange(m_buffer, std::move(rest));
                m_start = 0;
            } else {
                line = m_buffer.substr(m_start, stop - m_start);
                m_start = after;
            }
            m_scanned = m_start;
            return std::optional<std::string>(std::move(line));
        }
        if (m_ended)
            return std::optional<std::string>();
        m_buffer.erase(0, m_start);
        m_start = 0;
        m_scanned = m_buffer.size();
        if (m_buffer.size() > max_line_bytes + 1)  // the line and perhaps its "\r"
            return line_too_long(m_path);
        const std::size_t at = m_buffer.size();
        if (m_buffer.capacity() < at + piece) {
            try {
                m_buffer.reserve(at + piece > long_line
                                     ? max_line_bytes + 1 + piece
                                     : std::max(at + piece, 2 * m_buffer.capacity()));
            } catch (const std::bad_alloc&) {
                return read_failed(m_path, ENOMEM);
            }
        }
        m_buffer.resize(at + piece);
        auto got =
            platform::read_some_until(m_fd.get(), {m_buffer.data() + at, piece}, idle_deadline());
        m_buffer.resize(at + (got ? *got : 0));
        if (!got)
            return read_stopped(m_path, got.error());
        m_ended = *got == 0;
    }
}

// The data regions are found with SEEK_DATA and SEEK_HOLE; where the file system cannot tell,
// the whole file is one region. The copy then takes the size the source had at the start, or
// less when it has shrunk since.
Result<void> copy_fd(int in, const struct stat& info, int out, const stdfs::path& from,
                     const stdfs::path& to) {
    std::vector<std::uint8_t> buffer(1 << 20);
    off_t end = info.st_size;
    for (off_t at = 0; at < end;) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        off_t hole = end;
        if (data < 0 && errno == ENXIO)
            break;  // only a hole from here on
        if (data < 0) {
            if (errno != EINVAL && errno != EOPNOTSUPP)
                return read_failed(from, errno);
            data = at;
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            hole = hole < 0 ? end : std::min(hole, end);
        }
        if (data >= end)
            break;
        VELTO_TRY(stopped, copy_region(in, out, data, hole, buffer, from, to));
        if (stopped < hole) {
            end = stopped;
            break;
        }
        at = hole;
    }
    struct stat now {};
    if (::fstat(in, &now) == 0 && now.st_size < end)
        end = now.st_size;
    if (::ftruncate(out, end) != 0)
        return write_failed(to, errno);
    return {};
}

}  // namespace velto::fw::builtin
