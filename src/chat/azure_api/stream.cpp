// The streamed chat reply: "data: " lines, one chunk each, handled as soon as they are whole.

#include "chat/azure_api/stream.hpp"

#include <cstdio>

#include "chat/azure_api/texts.hpp"
#include "records/utf8.hpp"

namespace velto::azure {

// Only the new piece is searched, because the buffer never holds a line feed. For example, "data:
// {" is kept, and a following "}\nda" completes that line, handles it and leaves "da" in the
// buffer.
void ChatStreamReader::feed(std::string_view piece) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = piece.find('\n', start);
        if (lf == std::string_view::npos)
            break;
        if (m_buffer.empty()) {
            handle_line(piece.substr(start, lf - start));
        } else {
            m_buffer.append(piece.substr(start, lf - start));
            // The buffer is emptied before the line is handled; clear() is needed because a
            // moved-from string has an unspecified value.
            std::string line = std::move(m_buffer);
            m_buffer.clear();
            handle_line(line);
        }
        start = lf + 1;
    }
    m_buffer.append(piece.substr(start));
}

// Call it once, after the last feed(): success moves the result out. On failure the result stays,
// so partial() still gives the text received so far.
Result<ChatStreamResult> ChatStreamReader::finish(bool empty_allowed) {
    // Handled before the check below, since the closing chunk itself may arrive without a line
    // feed.
    if (!m_buffer.empty()) {
        std::string line = std::move(m_buffer);
        m_buffer.clear();
        handle_line(line);
    }
    if (!m_closed && !empty_allowed)
        return fail(std::string(k_incomplete_stream));
    return std::move(m_result);
}

void ChatStreamReader::handle_line(std::string_view raw) {
    // Decoded only now that the line is whole, so a character split between pieces is not damaged.
    // The views below point into this string.
    const std::string decoded = records::utf8_lossy(raw);
    const std::string_view line = trim_unicode(decoded);
    if (line.empty() || !line.starts_with("data: "))
        return;
    const std::string_view text = line.substr(6);

    auto chunk = records::from_text<records::StreamingChatChunk>(text);
    // A chunk that cannot be parsed is reported and skipped; the stream goes on with the next
    // line.
    if (!chunk) {
        console_err(m_console, "⚠️ Failed to parse streaming chunk: " + chunk.error().message);
        console_err(m_console, "Raw JSON: " + std::string(records::utf8_prefix(text, 200)));
        return;
    }
    auto& c = chunk.value();
    if (c.tool_calls)
        console_out(m_console, "🛠️  Received chunk with tool_calls!");
    // Comes before the closing branch returns, so a filter reason in the closing chunk still
    // raises the warning.
    if (c.finish_reason) {
        console_out(m_console, "Finish reason: " + *c.finish_reason);
        if (*c.finish_reason == "content_filter") {
            console_out(m_console, "⚠️  Content filter triggered on LLM output");
            m_events.emit("content-safety-warning", json(std::string(k_safety_warning)));
        }
    }
    // The closing chunk supplies only the token counts, with 0 for a missing one, and marks the
    // reply complete for finish().
    if (c.done) {
        m_closed = true;
        m_result.input_tokens = c.input_tokens.value_or(0);
        m_result.output_tokens = c.output_tokens.value_or(0);
        m_result.total_tokens = c.total_tokens.value_or(0);
        console_out(m_console,
                    "Stream complete. Tokens: input=" + std::to_string(m_result.input_tokens) +
                        ", output=" + std::to_string(m_result.output_tokens) +
                        ", total=" + std::to_string(m_result.total_tokens));
        return;
    }
    if (c.content) {
        m_result.content += *c.content;
        m_events.emit("azure-chat-stream-chunk", json(*c.content));
    }
    if (c.tool_calls) {
        console_out(m_console,
                    "📋 Tool calls received: " + std::to_string(c.tool_calls->size()) + " calls");
        for (const auto& call : *c.tool_calls)
            console_out(m_console, "  - " + call.function.name + " (id: " + call.id + ")");
        // Replaces the list from an earlier chunk rather than adding to it. The move comes last
        // because the lines above still read the calls.
        m_result.tool_calls = std::move(c.tool_calls);
    }
}

}  // namespace velto::azure
