#pragma once
// The chat commands offered to the web interface: chat_send_message, llm_update_system_prompt,
// llm_reset_conversation, llm_get_conversation_info, llm_get_conversation_history.

#include <nlohmann/json.hpp>

#include "chat/conversation.hpp"
#include "framework/command.hpp"

namespace velto::chat {

fw::CommandTable chat_commands();

// The answers of the two reading commands, from a held conversation.
nlohmann::json conversation_info(const Conversation& conversation);
nlohmann::json conversation_history(const std::deque<ConversationMessage>& messages);

}  // namespace velto::chat
