/*
 * Checks how a conversation estimates its size, keeps within its token budget and treats its
 * leading system message. Adding a message can trigger a trim that drops the oldest messages after
 * the lead; user messages that can never fit are refused, while tool results are shortened. The
 * tests sit on the exact edges of the budget, and nearly all their figures follow from one
 * formula, (role bytes + content bytes + 10) / 4 rounded down. With the default prompt at 58
 * tokens and a budget of 100000, a single message may cost up to 99942.
 */
#include "chat/conversation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::chat {
namespace {

// Leaves out tool calls and call ids; tests that care about those compare whole messages.
std::vector<std::string> roles_and_contents(const Conversation& conversation) {
    std::vector<std::string> out;
    for (const auto& message : conversation.messages())
        out.push_back(message.role + ":" + message.content);
    return out;
}

// Adds up the messages as they are now, so a reported total that drifted while messages were
// added, shortened or trimmed would differ from it.
std::uint64_t recount(const Conversation& conversation) {
    std::uint64_t sum = 0;
    for (const auto& message : conversation.messages())
        sum += Conversation::estimate(message);
    return sum;
}

TEST(ChatConversation, NewConversationHoldsTheDefaultPrompt) {
    Conversation conversation;
    ASSERT_EQ(conversation.messages().size(), 1U);
    const auto& lead = conversation.messages().front();
    EXPECT_EQ(lead.role, "system");
    // The other figures rest on this length: (6 + 218 + 10) / 4 = 58. A prompt of another length
    // moves the edge sizes used in the tests below.
    EXPECT_EQ(lead.content.size(), 218U);
    EXPECT_EQ(lead.content, default_system_prompt);
    EXPECT_FALSE(lead.tool_call_id);
    EXPECT_FALSE(lead.tool_calls);
    EXPECT_EQ(conversation.system_prompt(), default_system_prompt);
    EXPECT_EQ(conversation.max_tokens(), 100000U);
    EXPECT_EQ(conversation.estimated_tokens(), 58U);
}

// "hi" costs (4 + 2 + 10) / 4 = 4, and "abcde" costs 19 / 4, also 4 after rounding down. Counting
// bytes makes accented text cost more than its character count suggests.
TEST(ChatConversation, EstimateCountsBytesOfRoleAndContentOnly) {
    struct Case {
        const char* name;
        ConversationMessage message;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {"default system", {.role = "system", .content = std::string(default_system_prompt)}, 58},
        {"two-byte user", {.role = "user", .content = "hi"}, 4},
        {"empty tool", {.role = "tool", .content = ""}, 3},
        {"three two-byte characters are six bytes",
         {.role = "user", .content = "\u00e9\u00e9\u00e9"},
         5},
        {"rounds down", {.role = "user", .content = "abcde"}, 4},
        {"tool calls do not count",
         {.role = "assistant",
          .content = "",
          .tool_calls = std::vector<ConversationToolCall>{{"id", "name", std::string(4000, 'x')}}},
         4},
        {"tool call id does not count",
         {.role = "tool", .content = "", .tool_call_id = std::string(99, 'c')},
         3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Conversation::estimate(c.message), c.expected) << c.name;
}

TEST(ChatConversation, BudgetEdgeIsInclusive) {
    Conversation conversation;
    // 58 + (4 + 399754 + 10) / 4 = 58 + 99942 = 100000: exactly the budget, kept.
    ASSERT_TRUE(conversation.add_user_message(std::string(399754, 'a')));
    EXPECT_EQ(conversation.estimated_tokens(), 100000U);
    EXPECT_EQ(conversation.messages().size(), 2U);
    // Four more tokens go over: the oldest message after the system one goes.
    ASSERT_TRUE(conversation.add_user_message("hi"));
    EXPECT_EQ(
        roles_and_contents(conversation),
        (std::vector<std::string>{"system:" + std::string(default_system_prompt), "user:hi"}));
    // Only the prompt and "hi" are left: 58 + 4. The large message went although it had fitted
    // exactly before.
    EXPECT_EQ(conversation.estimated_tokens(), 62U);
    EXPECT_EQ(recount(conversation), conversation.estimated_tokens());
}

// Trimming goes by age alone. It does not keep an assistant's tool calls together with their
// results.
TEST(ChatConversation, TrimRemovesOldestAfterLeadRegardlessOfRole) {
    // System "s" costs 4; the budget leaves room for the last three messages only.
    Conversation conversation("s", 16);
    ASSERT_TRUE(conversation.add_user_message("A"));  // 3
    conversation.add_assistant_message("",
                                       std::vector<ConversationToolCall>{{"c1", "t", "{}"}});  // 4
    conversation.add_tool_message("c1", "r1");                                                 // 4
    EXPECT_EQ(conversation.estimated_tokens(), 15U);
    conversation.add_tool_message("c1",
                                  "r2");  // 4 -> 19: user A goes (16), then the assistant (12)
    ASSERT_TRUE(conversation.add_user_message("B"));  // 3 -> 15
    // Both results outlive the assistant message that asked for them. What is left costs 4 + 4 + 4
    // + 3 = 15, within the budget of 16.
    EXPECT_EQ(roles_and_contents(conversation),
              (std::vector<std::string>{"system:s", "tool:r1", "tool:r2", "user:B"}));
    EXPECT_EQ(recount(conversation), conversation.estimated_tokens());
}

// A message that could not fit even after everything but the prompt was trimmed must be turned
// down before any trimming, or the history would be lost for nothing.
TEST(ChatConversation, OversizedUserMessageIsRefusedAndHistoryKept) {
    Conversation conversation;
    ASSERT_TRUE(conversation.add_user_message("earlier question"));
    conversation.add_assistant_message("earlier answer", std::nullopt);
    // A copy, so it still shows the old history after the refused call.
    const auto before = conversation.messages();
    // 58 + (4 + 399758 + 10) / 4 = 58 + 99943 > 100000
    auto added = conversation.add_user_message(std::string(399758, 'a'));
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message.find("Message too long"), std::string::npos);
    // The error names both the cost of the message and the room beside the prompt, 100000 - 58 =
    // 99942.
    EXPECT_NE(added.error().message.find("99943"), std::string::npos) << added.error().message;
    EXPECT_NE(added.error().message.find("99942"), std::string::npos) << added.error().message;
    EXPECT_EQ(conversation.messages(), before);
    // The largest message that fits on its own is accepted.
    EXPECT_TRUE(conversation.add_user_message(std::string(399754, 'a')));
}

// A tool result cannot be refused the way a user message is, so its end is cut off and a marker
// tells how many bytes are gone.
TEST(ChatConversation, OversizedToolResultIsShortenedWithAMarker) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"ascii", std::string(500000, 'x')},
        {"two-byte characters never split",
         [] {
             std::string text;
             // 250001 characters of two bytes make 500002 bytes, so a cut at an odd offset would
             // split one.
             for (int i = 0; i < 250001; ++i)
                 text += "\u00e9";
             return text;
         }()},
        {"one byte over", std::string(399758, 'y')},
    };
    for (const auto& c : cases) {
        Conversation conversation;
        ASSERT_TRUE(conversation.add_user_message("q"));
        conversation.add_assistant_message("",
                                           std::vector<ConversationToolCall>{{"c1", "big", "{}"}});
        // The shortened result fills nearly all the room beside the prompt, so the question and
        // the call before it are trimmed away, and the result itself has to remain.
        conversation.add_tool_message("c1", c.content);
        const auto& messages = conversation.messages();
        ASSERT_FALSE(messages.empty()) << c.name;
        const auto& tool = messages.back();
        ASSERT_EQ(tool.role, "tool") << c.name;
        EXPECT_EQ(tool.tool_call_id, "c1");
        // Fits beside the system prompt on its own.
        EXPECT_LE(58 + Conversation::estimate(tool), 100000U) << c.name;
        // Searched from the end, since the marker follows the kept text; its leading newline is
        // not part of that text.
        const auto marker_at = tool.content.rfind("\n[... ");
        ASSERT_NE(marker_at, std::string::npos) << c.name;
        const std::string kept = tool.content.substr(0, marker_at);
        EXPECT_EQ(c.content.compare(0, kept.size(), kept), 0) << c.name;
        // The marker counts the bytes missing from the original, not the characters and not the
        // difference in stored length.
        const std::size_t cut = c.content.size() - kept.size();
        EXPECT_NE(tool.content.find("[... " + std::to_string(cut) + " bytes cut"),
                  std::string::npos)
            << c.name << ": " << tool.content.substr(marker_at);
        // Not cut inside a UTF-8 sequence.
        EXPECT_NE(static_cast<unsigned char>(c.content[kept.size()]) & 0xC0U, 0x80U) << c.name;
        // Nearly all the room is used.
        EXPECT_GE(Conversation::estimate(tool) + 2, 100000U - 58) << c.name;
        // The total has to be based on the shortened text, not on the one passed in.
        EXPECT_EQ(recount(conversation), conversation.estimated_tokens());
    }
}

// The counterpart of the "one byte over" case above: one more byte makes 399772 / 4 = 99943, and
// the result is cut.
TEST(ChatConversation, ToolResultThatFitsIsStoredWhole) {
    Conversation conversation;
    // (4 + 399757 + 10) / 4 = 99942 = 100000 - 58: the largest result stored whole.
    const std::string content(399757, 'z');
    conversation.add_tool_message("c", content);
    EXPECT_EQ(conversation.messages().back().content, content);
}

// The lead message is exempt from trimming, even at 125004 tokens against a budget of 100000. The
// room beside it would be negative and counts as none.
TEST(ChatConversation, SingleMessageIsNeverTrimmed) {
    Conversation conversation(std::string(500000, 's'));
    EXPECT_EQ(conversation.estimated_tokens(), (6U + 500000U + 10U) / 4U);
    conversation.trim_to_token_limit();
    EXPECT_EQ(conversation.messages().size(), 1U);
    // Nothing fits beside an oversized prompt: user messages are refused, tool results cut to
    // the marker and then trimmed away.
    EXPECT_FALSE(conversation.add_user_message("hi"));
    conversation.add_tool_message("c", "result");
    EXPECT_EQ(conversation.messages().size(), 1U);
}

TEST(ChatConversation, SystemMessageInsertReplaceAndReset) {
    Conversation conversation("first", 100000);
    ASSERT_TRUE(conversation.add_user_message("hello"));
    conversation.add_system_message("second");
    EXPECT_EQ(roles_and_contents(conversation),
              (std::vector<std::string>{"system:second", "user:hello"}));
    // add_system_message changes only the message in the list. The stored prompt stays as it was,
    // and a reset without an argument goes back to it.
    EXPECT_EQ(conversation.system_prompt(), "first");

    conversation.reset(std::nullopt);
    EXPECT_EQ(roles_and_contents(conversation), (std::vector<std::string>{"system:first"}));
    // Given a value, reset also replaces the stored prompt, not just the message.
    conversation.reset(std::string());
    EXPECT_EQ(roles_and_contents(conversation), (std::vector<std::string>{"system:"}));
    EXPECT_EQ(conversation.system_prompt(), "");
    EXPECT_EQ(conversation.estimated_tokens(), 4U);
}

// Both parameters are strings, so swapped arguments would compile; comparing the whole message
// catches that and also shows that no tool calls are set.
TEST(ChatConversation, ToolMessageTakesIdThenContent) {
    Conversation conversation;
    conversation.add_tool_message("call-7", "result text");
    const auto& tool = conversation.messages().back();
    EXPECT_EQ(tool, (ConversationMessage{
                        .role = "tool", .content = "result text", .tool_call_id = "call-7"}));
}

}  // namespace
}  // namespace velto::chat
