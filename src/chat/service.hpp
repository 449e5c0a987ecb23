#pragma once
// One chat turn: the agentic loop over the one conversation, its tool calls and the built-in
// tools. A turn holds the AppState lock from start to end; the conversation lock only for
// in-memory steps; the AzureApiState lock for each streamed request and each backend tool.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/azure_api/client.hpp"
#include "chat/conversation.hpp"
#include "chat/events.hpp"
#include "chat/tool_definitions.hpp"
#include "chat/tool_server.hpp"
#include "framework/app_handle.hpp"
#include "framework/dialog_service.hpp"
#include "records/result.hpp"
#include "state/app_state.hpp"

namespace velto::chat {

// A tool call of a model reply as the turn holds it.
struct ParsedToolCall {
    std::string id{};
    std::string name{};
    nlohmann::json arguments = nlohmann::json::object();
    // Set when the model's arguments text is not valid JSON: the call then fails with it.
    std::optional<std::string> arguments_error{};
};

struct ChatTurnResult {
    bool success = true;
    std::string content{};
    TokenUsage tokens{};
    std::uint32_t iterations = 0;
};

nlohmann::json to_json(const ChatTurnResult& result);

// Where a turn's events go and the dialog plugin its file tools use.
struct TurnHost {
    azure::Events events{};
    fw::Dialogs* dialogs = nullptr;
};
TurnHost turn_host(const fw::AppHandle& app);

// The tool server of a held AppState. Chat knows no client: the assembly plugs in the lookup
// that chat_send_message uses (none plugged: no tool server).
using ToolServerLookup = std::function<std::shared_ptr<ToolServer>(const state::AppState&)>;
void plug_tool_server(ToolServerLookup lookup);
ToolServerLookup plugged_tool_server();

struct ChatService {
    std::string user_id = "default_user";
    std::shared_ptr<state::SharedAppState> app_state{};
    std::shared_ptr<azure::SharedAzureApiState> azure_state{};
    ToolServerLookup tool_server = plugged_tool_server();
};

inline constexpr std::uint32_t default_max_iterations = 15;

Result<ChatTurnResult> run_agentic_loop(const ChatService& service, const TurnHost& host,
                                        const std::string& message, std::uint32_t max_iterations);
// The same turn for a caller that already holds `service.app_state` (`state` is its value).
Result<ChatTurnResult> run_agentic_loop(const ChatService& service, state::AppState& state,
                                        const TurnHost& host, const std::string& message,
                                        std::uint32_t max_iterations);

// The content stored for the calls of a failed reply that never ran.
inline constexpr std::string_view not_run_text =
    "Not run: an earlier tool call of this reply failed.";

// --- steps of the turn, exposed for tests ----------------------------------------------------

// The messages a request carries after its leading prompt: system messages dropped, tool
// messages kept only right after an assistant message with tool calls, and every call of
// such a message answered (a call without a stored reply gets a "not run" tool message).
std::vector<ConversationMessage> history_for_request(const std::deque<ConversationMessage>& stored);

records::ChatRequest build_chat_request(std::string_view system_prompt,
                                        const std::deque<ConversationMessage>& stored,
                                        const std::vector<ToolDefinitionFunction>& tools);

ParsedToolCall parse_tool_call(const records::ToolCall& call);

// What one tool call left behind, so a failed turn can answer the calls that got no reply.
struct ToolRunRecord {
    bool stored_reply = false;
};

// Runs one call with the AppState held by the caller (`state` is the locked value).
Result<void> execute_tool_call(const ChatService& service, state::AppState& state,
                               const TurnHost& host, const ParsedToolCall& call,
                               ToolRunRecord& record);

}  // namespace velto::chat
