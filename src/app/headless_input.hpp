#pragma once
// velto-headless's input lines, read from a descriptor. The base64 text of a call's top-level
// "bytes" member is decoded while it is read, so a large payload is never held as text too.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/payload.hpp"
#include "records/base64.hpp"

namespace velto::app {

struct InputLine {
    // The line as sent, but a top-level "bytes" member's text taken out: "bytes": "".
    std::string text;
    // That text decoded, when the line had one (a later such member replaces an earlier).
    std::optional<fw::Bytes> bytes;
    // Why that text could not be used: "" when it could (or there was none).
    std::string bytes_error;
};

class InputLines {
public:
    explicit InputLines(int fd) : m_fd(fd) {}
    // The next line that holds something, or nullopt at the end of input.
    std::optional<InputLine> next();

private:
    // Where the scan of the current line stands in the JSON text.
    struct Scan {
        int depth = 0;
        bool in_string = false;
        bool escaped = false;
        bool key_string = false;      // the string being read is a top-level member's name
        bool expect_key = false;      // the next top-level string is a member's name
        std::string key;              // that name, as far as it matters (a few characters)
        bool bytes_key = false;       // the last top-level name was "bytes"
        bool value_of_bytes = false;  // the value after that name's colon is next
        bool in_bytes = false;        // inside the "bytes" text, decoding
        std::optional<records::Base64Decoder> decoder{};  // into the line's bytes
    };
    // Takes one character of the line; a line feed is handled by the caller.
    static void take(char c, InputLine& line, Scan& scan);
    static void take_bytes(char c, InputLine& line, Scan& scan);
    static void decode(std::string_view text, InputLine& line, Scan& scan);
    static void refuse_bytes(std::string_view why, InputLine& line, Scan& scan);
    // Refills the buffer; false at the end of input.
    bool fill();

    int m_fd;
    char m_buffer[64 * 1024];
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
};

}  // namespace velto::app
