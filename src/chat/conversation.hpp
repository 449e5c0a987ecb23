#pragma once
// The one chat history of the application: a leading system message, then user, assistant and
// tool messages, kept within a token budget estimated from byte lengths. Not locked itself:
// callers hold `AppState::conversation_lock` (after the AppState lock) around every operation.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::chat {

// The prompt a new conversation starts with (218 bytes).
inline constexpr std::string_view default_system_prompt =
    "You are Velto, an AI assistant specializing in CAD workflows for experienced engineering "
    "professionals. You are part of the Velto CAD Assistant application, helping users work "
    "efficiently with SolidWorks and CAD files.";

inline constexpr std::uint64_t default_max_tokens = 100000;

struct ConversationToolCall {
    std::string id{};
    std::string name{};
    std::string arguments{};  // compact JSON text
    bool operator==(const ConversationToolCall&) const = default;
};

struct ConversationMessage {
    std::string role{};  // "system", "user", "assistant" or "tool"
    std::string content{};
    std::optional<std::string> tool_call_id{};  // tool messages only
    std::optional<std::vector<ConversationToolCall>>
        tool_calls{};  // assistant messages asking for tools
    bool operator==(const ConversationMessage&) const = default;
};

class Conversation {
public:
    // A conversation holding one system message with `system_prompt`.
    explicit Conversation(std::string system_prompt = std::string(default_system_prompt),
                          std::uint64_t max_tokens = default_max_tokens);

    // (bytes of role + bytes of content + 10) / 4, rounded down; tool calls do not count.
    static std::uint64_t estimate(const ConversationMessage& message);
    // The sum of the per-message estimates. Kept up to date, so this is constant time.
    std::uint64_t estimated_tokens() const { return m_estimate; }

    const std::deque<ConversationMessage>& messages() const { return m_messages; }
    const std::string& system_prompt() const { return m_system_prompt; }
    void set_system_prompt(std::string prompt) { m_system_prompt = std::move(prompt); }
    std::uint64_t max_tokens() const { return m_max_tokens; }

    // Makes `content` the leading system message (replacing it, or inserting one in front).
    // Does not trim.
    void add_system_message(std::string content);

    // Appends a user message and trims. A message that cannot fit next to the leading message
    // is refused before it is stored, so it never wipes the history.
    Result<void> add_user_message(std::string content);
    void add_assistant_message(std::string content,
                               std::optional<std::vector<ConversationToolCall>> tool_calls);
    // Appends a tool result and trims. A result too large to fit next to the leading message
    // is stored shortened, ending in a marker that says how many bytes were cut.
    void add_tool_message(std::string tool_call_id, std::string content);

    // Removes the oldest messages after the leading one until the estimate fits the budget.
    void trim_to_token_limit();

    // Empties the history and puts one system message back: `prompt` when given (which also
    // becomes the stored prompt), else the stored prompt.
    void reset(std::optional<std::string> prompt);

    // How many content bytes a message of `role` may carry so that it fits beside the leading
    // message (0 when even an empty one would not).
    std::uint64_t room_for(std::string_view role) const;

private:
    void push_back(ConversationMessage message);

    std::deque<ConversationMessage> m_messages;
    std::string m_system_prompt;
    std::uint64_t m_max_tokens;
    std::uint64_t m_estimate = 0;
};

}  // namespace velto::chat
