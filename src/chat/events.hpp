#pragma once
// The "chat-stream" event: a turn's tool activity and its end, for the page.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "chat/azure_api/client.hpp"

namespace velto::chat {

inline constexpr std::string_view chat_stream_event = "chat-stream";

// Token sums of a turn; 64-bit so long turns cannot wrap.
struct TokenUsage {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t total_tokens = 0;
    bool operator==(const TokenUsage&) const = default;
};

nlohmann::json to_json(const TokenUsage& tokens);

nlohmann::json tool_call_event(std::string_view tool_call_id, std::string_view tool_name);
nlohmann::json tool_result_event(std::string_view tool_call_id, nlohmann::json result);
nlohmann::json tool_error_event(std::string_view tool_call_id, std::string_view error);
nlohmann::json done_event(const TokenUsage& tokens);

// Emits "chat-stream" with `payload` to every window; a failure to emit is ignored.
void emit_chat_stream_event(const azure::Events& events, nlohmann::json payload);

}  // namespace velto::chat
