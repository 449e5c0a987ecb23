/*
 * Cuts a descriptor's input into lines and, in the same pass, decodes the base64 text of a
 * top-level "bytes" member instead of storing it. next() refills the buffer when it is used up,
 * copies or decodes long runs at once and sends the remaining characters through take(), which
 * follows just enough JSON to know depth, strings and member names. The scan state is fresh for
 * each line, while the buffer and its position carry over between calls. Nothing here checks that
 * a line is valid JSON; its text is passed on as it came.
 */
#include "app/headless_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/fd.hpp"

namespace velto::app {

namespace {

constexpr std::string_view not_base64 = "\"bytes\" must be standard base64";
constexpr std::string_view too_large = "\"bytes\" is too large to hold";

// The line feed is left out because it ends the line before take() sees it.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

// Overwrites the buffer, so it may run only once m_at has reached m_end. A read error counts as
// the end of input, and m_ended keeps later calls from reading again.
bool InputLines::fill() {
    if (m_ended)
        return false;
    const auto got = platform::read_some_until(m_fd, m_buffer, std::nullopt);
    if (!got || *got == 0) {
        m_ended = true;
        return false;
    }
    m_at = 0;
    m_end = *got;
    return true;
}

std::optional<InputLine> InputLines::next() {
    for (;;) {
        InputLine line;
        Scan scan;
        bool ended = false;
        for (;;) {
            if (m_at == m_end && !fill()) {
                ended = true;
                break;
            }
            // Inside the bytes text, a run of it at once.
            if (scan.in_bytes && !scan.escaped) {
                // The run may stop at the buffer's end in the middle of a base64 group; the
                // decoder lives in the scan and carries on after the refill.
                std::size_t run = m_at;
                while (run < m_end && m_buffer[run] != '"' && m_buffer[run] != '\\' &&
                       m_buffer[run] != '\n')
                    ++run;
                if (run > m_at) {
                    decode(std::string_view(m_buffer + m_at, run - m_at), line, scan);
                    m_at = run;
                    continue;
                }
            }
            // A run that changes nothing of the scan goes into the line at once: the inside of
            // a string that is no top-level name, and what lies between the brackets and quotes
            // of a nested value.
            const std::string_view rest(m_buffer + m_at, m_end - m_at);
            // Stays 0 where single characters matter: in a top-level name, after a backslash and
            // at depth 0 or 1. Deeper down, colons and commas can be skipped because take() acts
            // on them at depth 1 only.
            std::size_t run = 0;
            if (scan.in_string && !scan.key_string && !scan.escaped)
                run = std::min(rest.find_first_of("\"\\\n"), rest.size());
            else if (!scan.in_string && !scan.in_bytes && scan.depth > 1)
                run = std::min(rest.find_first_of("\"{}[]\n"), rest.size());
            if (run > 0) {
                line.text.append(rest.substr(0, run));
                m_at += run;
                continue;
            }
            const char c = m_buffer[m_at++];
            if (c == '\n')
                break;
            take(c, line, scan);
        }
        // Empty lines are passed over, and a last line without a line feed is still returned; the
        // call after it gives nullopt.
        if (!line.text.empty())
            return line;
        if (ended)
            return std::nullopt;
    }
}

// The bytes so far are let go at once; the rest of the text is passed over.
void InputLines::refuse_bytes(std::string_view why, InputLine& line, Scan& scan) {
    line.bytes_error = why;
    // The decoder was built over line.bytes, so it goes first. in_bytes stays true, and with no
    // decoder the rest of the text is skipped up to its closing quote.
    scan.decoder.reset();
    line.bytes.reset();
}

void InputLines::decode(std::string_view text, InputLine& line, Scan& scan) {
    if (!scan.decoder)
        return;
    // Running out of memory becomes this line's error, so the lines after it can still be read.
    try {
        if (!scan.decoder->feed(text))
            refuse_bytes(not_base64, line, scan);
    } catch (const std::bad_alloc&) {
        refuse_bytes(too_large, line, scan);
    } catch (const std::length_error&) {
        refuse_bytes(too_large, line, scan);
    }
}

void InputLines::take_bytes(char c, InputLine& line, Scan& scan) {
    if (scan.escaped) {
        scan.escaped = false;
        // JSON may escape "/"; base64 has no other character that needs it.
        if (c == '/')
            decode("/", line, scan);
        else if (scan.decoder)
            refuse_bytes(not_base64, line, scan);
        return;
    }
    if (c == '\\') {
        scan.escaped = true;
        return;
    }
    if (c != '"') {
        decode(std::string_view(&c, 1), line, scan);
        return;
    }
    scan.in_bytes = false;
    // take() has kept the opening quote, so the line's text now reads "" and remains well-formed
    // at this point.
    line.text += '"';
    if (scan.decoder && !scan.decoder->finish())
        refuse_bytes(not_base64, line, scan);
    scan.decoder.reset();
}

void InputLines::take(char c, InputLine& line, Scan& scan) {
    if (scan.in_bytes)
        return take_bytes(c, line, scan);
    line.text += c;
    if (scan.in_string) {
        if (scan.escaped) {
            scan.escaped = false;
        } else if (c == '\\') {
            scan.escaped = true;
        } else if (c == '"') {
            // The name is collected up to six characters, enough to tell a longer one apart:
            // "bytesize" is held as "bytesi" and does not match.
            scan.in_string = false;
            if (scan.key_string)
                scan.bytes_key = scan.key == "bytes";
            return;
        }
        // A name with an escape, or longer than "bytes", is never taken for it.
        if (scan.key_string && scan.key.size() < 6)
            scan.key += scan.escaped ? '\\' : c;
        return;
    }
    if (scan.value_of_bytes) {
        if (blank(c))
            return;
        // The first character that is not blank decides. A quote starts decoding; anything else,
        // such as the 'n' of null or a '[', falls through to the switch as ordinary JSON.
        scan.value_of_bytes = false;
        if (c == '"') {
            scan.in_bytes = true;
            // Starts afresh, error included, so that a repeated "bytes" text replaces the earlier
            // one.
            line.bytes.emplace();
            line.bytes_error.clear();
            scan.decoder.emplace(*line.bytes);
            return;
        }
    }
    switch (c) {
        case '"':
            scan.in_string = true;
            scan.key_string = scan.depth == 1 && scan.expect_key;
            scan.key.clear();
            // Until the next top-level comma, a further string is a value: in `{"a":"bytes"}` the
            // second string is not taken for a name.
            if (scan.depth == 1)
                scan.expect_key = false;
            break;
        case '{':
        case '[':
            ++scan.depth;
            if (scan.depth == 1)
                scan.expect_key = c == '{';
            break;
        case '}':
        case ']':
            --scan.depth;
            break;
        case ':':
            // In `{"a":{"bytes":"x"}}` the inner colon stands at depth 2, so that text stays in
            // the line undecoded.
            if (scan.depth == 1) {
                scan.value_of_bytes = scan.bytes_key;
                scan.bytes_key = false;
            }
            break;
        case ',':
            if (scan.depth == 1)
                scan.expect_key = true;
            break;
        default:
            break;
    }
}

}  // namespace velto::app
