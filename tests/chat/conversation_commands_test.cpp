/*
 * Pins the exact JSON that the conversation info and history commands return. Each test fills a
 * Conversation directly and compares the dumped text, so key names, nulls and string escaping all
 * count.
 */
#include <gtest/gtest.h>

#include <string>

#include "chat/commands.hpp"
#include "chat/conversation.hpp"
#include "records/json.hpp"

namespace velto::chat {
namespace {

// The system prompt counts towards the tokens but not towards message_count. An estimate is (role
// bytes + content bytes + 10) / 4, so "hi" adds 16 / 4 = 4 and "hello" adds 24 / 4 = 6: 58 + 10 =
// 68.
TEST(ChatConversationCommands, InfoFigures) {
    Conversation conversation;
    EXPECT_EQ(
        records::dump_json(conversation_info(conversation)),
        R"({"estimated_tokens":58,"has_system_prompt":true,"max_tokens":100000,"message_count":0})");
    ASSERT_TRUE(conversation.add_user_message("hi"));
    conversation.add_assistant_message("hello", std::nullopt);
    EXPECT_EQ(
        records::dump_json(conversation_info(conversation)),
        R"({"estimated_tokens":68,"has_system_prompt":true,"max_tokens":100000,"message_count":2})");
    // A prompt beyond the budget is taken as it is; the estimate shows it until the next trim.
    conversation.add_system_message(std::string(400100, 'p'));
    // The new prompt alone costs (6 + 400100 + 10) / 4 = 100029.
    EXPECT_GT(conversation_info(conversation)["estimated_tokens"].get<std::uint64_t>(), 100000U);
}

// Unlike the count above, the history includes the system message. Absent ids and calls are
// written as null, not left out, and arguments stay an escaped string instead of becoming nested
// JSON.
TEST(ChatConversationCommands, HistoryListsEveryMessage) {
    Conversation conversation("sys", 100000);
    ASSERT_TRUE(conversation.add_user_message("q"));
    conversation.add_assistant_message(
        "", std::vector<ConversationToolCall>{{"c1", "web_search", R"({"query":"x"})"},
                                              {"c2", "file_browse", "{}"}});
    conversation.add_tool_message("c1", "result");
    EXPECT_EQ(
        records::dump_json(conversation_history(conversation.messages())),
        R"([{"content":"sys","role":"system","tool_call_id":null,"tool_calls":null},)"
        R"({"content":"q","role":"user","tool_call_id":null,"tool_calls":null},)"
        R"({"content":"","role":"assistant","tool_call_id":null,"tool_calls":[{"arguments":"{\"query\":\"x\"}","id":"c1","name":"web_search"},{"arguments":"{}","id":"c2","name":"file_browse"}]},)"
        R"({"content":"result","role":"tool","tool_call_id":"c1","tool_calls":null}])");
}

}  // namespace
}  // namespace velto::chat
