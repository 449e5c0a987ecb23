/*
 * Puts the client's prefix before each line and hands it to the console's out or err function; a
 * line whose function is unset is dropped.
 */
#include "chat/azure_api/console.hpp"

#include <cstdio>
#include <string>

#include "chat/azure_api/texts.hpp"

namespace velto::azure {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
    // One write per line, so that lines of concurrent writers do not interleave.
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    // Flushing makes the line appear at once even where the stream is fully buffered, as with a
    // pipe.
    std::fflush(stream);
}

}  // namespace

void console_out(const Console& console, std::string_view text) {
    // Calling an empty std::function would throw.
    if (console.out)
        console.out(std::string(k_prefix) + std::string(text));
}

void console_err(const Console& console, std::string_view text) {
    if (console.err)
        console.err(std::string(k_prefix) + std::string(text));
}

Console Console::stdio() {
    return Console{.out = [](std::string_view line) { write_line(stdout, line); },
                   .err = [](std::string_view line) { write_line(stderr, line); }};
}

}  // namespace velto::azure
