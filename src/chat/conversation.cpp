/*
 * Keeps the chat history and a running token estimate that must equal the sum of estimate() over
 * the stored messages. User, assistant and tool messages enter through push_back, which adds their
 * estimate and then trims the oldest ones behind the leading message. User and tool messages are
 * first measured against the room beside that leading message: one too long is refused or
 * shortened. Code that changes a stored message must subtract its old estimate before the change
 * and add the new one after it.
 */
#include "chat/conversation.hpp"

#include <string>
#include <utility>

#include "records/utf8.hpp"

namespace velto::chat {

namespace {

std::string cut_marker(std::size_t cut) {
    return "\n[... " + std::to_string(cut) +
           " bytes cut: the tool result was too large for the conversation]";
}

}  // namespace

// The prompt is copied into the member first and moved into the history only afterwards; reset()
// later relies on the stored copy.
Conversation::Conversation(std::string system_prompt, std::uint64_t max_tokens)
    : m_system_prompt(system_prompt), m_max_tokens(max_tokens) {
    add_system_message(std::move(system_prompt));
}

// For "user" and "hello" this is (4 + 5 + 10) / 4 = 4. room_for() inverts this formula, so the two
// must change together.
std::uint64_t Conversation::estimate(const ConversationMessage& message) {
    return (static_cast<std::uint64_t>(message.role.size()) +
            static_cast<std::uint64_t>(message.content.size()) + 10U) /
           4U;
}

void Conversation::add_system_message(std::string content) {
    if (!m_messages.empty() && m_messages.front().role == "system") {
        auto& lead = m_messages.front();
        m_estimate -= estimate(lead);
        lead.content = std::move(content);
        lead.tool_call_id.reset();
        lead.tool_calls.reset();
        m_estimate += estimate(lead);
        return;
    }
    ConversationMessage lead{.role = "system", .content = std::move(content)};
    m_estimate += estimate(lead);
    m_messages.push_front(std::move(lead));
}

// With a budget of 100 and a leading message of 40, a "tool" message gets 60 * 4 + 3 - 14 = 229
// bytes: 229 is estimated at 60, 230 already at 61.
std::uint64_t Conversation::room_for(std::string_view role) const {
    const std::uint64_t lead = m_messages.empty() ? 0 : estimate(m_messages.front());
    if (lead >= m_max_tokens)
        return 0;
    // (role + bytes + 10) / 4 <= room  <=>  bytes <= 4 * room + 3 - 10 - role
    const std::uint64_t limit = (m_max_tokens - lead) * 4U + 3U;
    const std::uint64_t fixed = role.size() + 10U;
    // The comparison keeps the unsigned subtraction from wrapping.
    return limit > fixed ? limit - fixed : 0;
}

Result<void> Conversation::add_user_message(std::string content) {
    ConversationMessage message{.role = "user", .content = std::move(content)};
    const std::uint64_t lead = m_messages.empty() ? 0 : estimate(m_messages.front());
    const std::uint64_t own = estimate(message);
    if (lead + own > m_max_tokens) {
        const std::uint64_t room = lead >= m_max_tokens ? 0 : m_max_tokens - lead;
        return fail("Message too long: it is estimated at " + std::to_string(own) +
                    " tokens, but the conversation has room for " + std::to_string(room) +
                    " tokens beside its system prompt. Please shorten the message.");
    }
    push_back(std::move(message));
    return {};
}

void Conversation::add_assistant_message(
    std::string content, std::optional<std::vector<ConversationToolCall>> tool_calls) {
    push_back(
        {.role = "assistant", .content = std::move(content), .tool_calls = std::move(tool_calls)});
}

void Conversation::add_tool_message(std::string tool_call_id, std::string content) {
    const std::uint64_t room = room_for("tool");
    if (content.size() > room) {
        // The marker's length depends on the count it shows; settle both together.
        std::size_t keep = 0;
        std::string marker;
        std::size_t cut = content.size() - static_cast<std::size_t>(room);
        // Example with room 229 and 1000 ASCII bytes: the first cut of 771 has a 72-byte marker,
        // so 157 bytes are kept and the cut becomes 843. The second round confirms 843, and 157 +
        // 72 fills the room exactly.
        for (int round = 0; round < 4; ++round) {
            marker = cut_marker(cut);
            const std::size_t budget =
                room > marker.size() ? static_cast<std::size_t>(room) - marker.size() : 0;
            keep = records::utf8_boundary_before(content, budget);
            if (content.size() - keep == cut)
                break;
            cut = content.size() - keep;
        }
        // Built from the final keep, so the number shown matches the bytes removed even if the
        // rounds ran out.
        marker = cut_marker(content.size() - keep);
        content.resize(keep);
        content += marker;
    }
    push_back(
        {.role = "tool", .content = std::move(content), .tool_call_id = std::move(tool_call_id)});
}

void Conversation::push_back(ConversationMessage message) {
    // Estimated before the move, which would leave the message without its content.
    m_estimate += estimate(message);
    m_messages.push_back(std::move(message));
    trim_to_token_limit();
}

void Conversation::trim_to_token_limit() {
    // Stopping below two messages protects the leading one. With estimates 40, 30, 20, 25 and a
    // budget of 100, the sum 115 drops to 85 by removing the 30.
    while (m_messages.size() >= 2 && m_estimate > m_max_tokens) {
        // Remove index 1 in constant time: lift the leading message off and put it back.
        ConversationMessage lead = std::move(m_messages.front());
        m_messages.pop_front();
        m_estimate -= estimate(m_messages.front());
        m_messages.pop_front();
        m_messages.push_front(std::move(lead));
    }
}

void Conversation::reset(std::optional<std::string> prompt) {
    if (prompt)
        m_system_prompt = std::move(*prompt);
    m_messages.clear();
    // Must be cleared with the messages, as add_system_message() adds the new leading estimate to
    // it.
    m_estimate = 0;
    add_system_message(m_system_prompt);
}

}  // namespace velto::chat
