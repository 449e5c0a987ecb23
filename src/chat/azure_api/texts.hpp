#pragma once
// Pieces shared by the client's source files: console prefix, fixed texts, the stream reader.

#include <string>
#include <string_view>

#include "chat/azure_api/client.hpp"

namespace velto::azure {

inline constexpr std::string_view k_prefix = "[Azure API Client] ";
inline constexpr std::string_view k_auth_failed = "Authentication failed. Please sign in again.";
inline constexpr std::string_view k_unknown_error = "Unknown error";
inline constexpr std::string_view k_safety_warning =
    "The AI's response was filtered for safety. The model attempted to generate content that "
    "violates safety guidelines.";
inline constexpr std::string_view k_incomplete_stream =
    "The reply ended before the service finished it. Please try again.";

void console_out(const Console& console, std::string_view text);  // adds the prefix
void console_err(const Console& console, std::string_view text);
// A failure body as the console may show it: secrets redacted, line breaks escaped, capped.
std::string loggable_body(std::string_view body);

// Reads the body of a streamed chat reply: feed it the pieces as they arrive, then finish().
// Lines are split on raw bytes, so a character whose bytes arrive in two pieces stays whole.
class ChatStreamReader {
public:
    ChatStreamReader(const Events& events, const Console& console)
        : m_events(events), m_console(console) {}

    void feed(std::string_view piece);
    // End of the body. A last line without a line feed is still handled. A body that brought
    // no closing chunk fails, unless `empty_allowed` (a 204 answer, which has no body at all).
    Result<ChatStreamResult> finish(bool empty_allowed = false);

    const ChatStreamResult& partial() const { return m_result; }

private:
    void handle_line(std::string_view raw);

    const Events& m_events;
    const Console& m_console;
    std::string m_buffer;  // bytes after the last line feed
    ChatStreamResult m_result;
    bool m_closed = false;
};

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// At most `limit` bytes of `text`, cut back to a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace velto::azure
