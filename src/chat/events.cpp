/*
 * Builds the payloads of the "chat-stream" event and sends them. The "type" field tells the kinds
 * apart, and tool_call_id links a result or error to the call it belongs to. The builders only
 * return JSON; sending is a separate step.
 */
#include "chat/events.hpp"

#include "chat/log.hpp"

namespace velto::chat {

using json = nlohmann::json;

json to_json(const TokenUsage& tokens) {
    return {{"input_tokens", tokens.input_tokens},
            {"output_tokens", tokens.output_tokens},
            {"total_tokens", tokens.total_tokens}};
}

json tool_call_event(std::string_view tool_call_id, std::string_view tool_name) {
    return {{"type", "tool_call"}, {"tool_call_id", tool_call_id}, {"tool_name", tool_name}};
}

json tool_result_event(std::string_view tool_call_id, json result) {
    return {{"type", "tool_result"}, {"tool_call_id", tool_call_id}, {"result", std::move(result)}};
}

json tool_error_event(std::string_view tool_call_id, std::string_view error) {
    return {{"type", "tool_error"}, {"tool_call_id", tool_call_id}, {"error", error}};
}

json done_event(const TokenUsage& tokens) {
    return {{"type", "done"}, {"tokens", to_json(tokens)}};
}

void emit_chat_stream_event(const azure::Events& events, json payload) {
    try {
        // Anything derived from std::exception ends here with a debug line, so a failed emit does
        // not break off the caller's turn.
        events.emit(chat_stream_event, std::move(payload));
    } catch (const std::exception& error) {
        chat_log(service_target).debug("chat-stream event not emitted: {}", error.what());
    }
}

}  // namespace velto::chat
