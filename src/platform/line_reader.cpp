/*
 * Cuts a descriptor's bytes into lines. Each call first looks for a line in m_buffer, where
 * m_start marks the first byte not yet returned, and reads another chunk only when none is
 * complete. A failed read leaves the buffered bytes in place for a later call.
 */
#include "platform/line_reader.hpp"

#include <array>

namespace velto::platform {

Result<std::optional<std::string>> LineReader::read_line(
    std::optional<std::chrono::milliseconds> timeout) {
    std::size_t scan = m_start;
    for (;;) {
        if (m_too_long)
            return fail(line_too_long_text(m_max_line));
        auto newline = m_buffer.find('\n', scan);
        // A line without its end yet counts as far as it has come.
        const std::size_t end = newline == std::string::npos ? m_buffer.size() : newline;
        // Checked before a line is returned, so it also catches complete ones: with a bound of 5,
        // "abcde\n" passes and "abcdef" fails even without its line feed.
        if (end - m_start > m_max_line) {
            m_too_long = true;
            m_buffer = std::string();  // its memory goes now, not with the reader
            m_start = 0;
            continue;
        }
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(m_start, newline - m_start);
            m_start = newline + 1;
            if (m_start == m_buffer.size()) {
                m_buffer.clear();
                m_start = 0;
            }
            return std::optional<std::string>(std::move(line));
        }
        if (m_eof) {
            if (m_start >= m_buffer.size())
                return std::optional<std::string>();
            std::string line = m_buffer.substr(m_start);
            m_buffer.clear();
            m_start = 0;
            return std::optional<std::string>(std::move(line));
        }
        if (m_start > 0) {
            m_buffer.erase(0, m_start);
            m_start = 0;
        }
        // Only the new chunk needs searching, as the bytes before it hold no line feed.
        scan = m_buffer.size();
        std::array<char, 8192> chunk;
        auto got = read_some_until(m_fd.get(), chunk, deadline_after(timeout));
        if (!got)
            return pipe_error(got.error(), read_timeout_text);
        if (*got == 0)
            m_eof = true;
        else
            m_buffer.append(chunk.data(), *got);
    }
}

std::string line_too_long_text(std::size_t max_line) {
    return "a line is longer than " + std::to_string(max_line) + " bytes";
}

}  // namespace velto::platform
