#pragma once
// The streamed chat reply and its reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/azure_api/console.hpp"
#include "chat/azure_api/events.hpp"
#include "records/char_class.hpp"
#include "records/records.hpp"
#include "records/result.hpp"

namespace velto::azure {

// The result of one streamed chat request.
struct ChatStreamResult {
    std::string content{};
    std::optional<std::vector<records::ToolCall>> tool_calls{};
    std::int32_t input_tokens = 0;
    std::int32_t output_tokens = 0;
    std::int32_t total_tokens = 0;
};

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

// Each line is trimmed of Unicode white space at both ends before it is read.
using records::trim_unicode;

}  // namespace velto::azure
