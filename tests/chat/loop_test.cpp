/*
 * Drives the agentic chat loop against a scripted backend, a fake tool server and fake dialogs. A
 * typical test scripts the chat replies, runs turn(), and then compares the traces the turn
 * leaves: its result, the events, the request bodies the backend got and the stored history.
 * History and logs live on between the turns of a test, so tests that loop over cases reset the
 * conversation, count from an earlier size or read from the end. The last test needs no turn and
 * gives stored messages straight to history_for_request().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chat/system_prompt.hpp"
#include "chat_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace velto::chat::testing {
namespace {

using velto::test::LogCapture;

std::vector<std::string> tool_names_of(const json& body) {
    std::vector<std::string> names;
    if (!body.contains("tools"))
        return names;
    for (const auto& tool : body.at("tools"))
        names.push_back(tool.at("function").at("name").get<std::string>());
    return names;
}

std::vector<std::string> roles_of(const json& body) {
    std::vector<std::string> roles;
    for (const auto& message : body.at("messages"))
        roles.push_back(message.at("role").get<std::string>());
    return roles;
}

// The request history is a valid exchange: every assistant tool call is answered by a tool
// message right after it, and no tool message stands without its call.
void expect_valid_exchange(const json& body) {
    const auto& messages = body.at("messages");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& message = messages[i];
        // A tool message seen here is an orphan, since the inner loop below has already stepped
        // over those that follow a call.
        if (message.at("role") == "tool") {
            ADD_FAILURE() << "tool message without a preceding call at " << i << ": "
                          << records::dump_json(body);
            continue;
        }
        if (!message.contains("tool_calls"))
            continue;
        std::vector<std::string> open;
        for (const auto& call : message.at("tool_calls"))
            open.push_back(call.at("id").get<std::string>());
        std::size_t j = i + 1;
        // Takes the run of tool messages right after the call and crosses off the ids they answer;
        // what is left in open got no reply.
        for (; j < messages.size() && messages[j].at("role") == "tool"; ++j)
            std::erase(open, messages[j].at("tool_call_id").get<std::string>());
        EXPECT_TRUE(open.empty()) << "unanswered tool calls after message " << i << ": "
                                  << records::dump_json(body);
        // j stands at the first message after the run, and the loop's own ++i goes to it. With the
        // calls at 2 and replies at 3 and 4, j ends at 5 and i becomes 4.
        i = j - 1;
    }
}

// Compared with the names in a request in this order. These are the tools a turn offers while no
// tool server is connected.
const std::vector<std::string> builtins = {
    "web_search", "rag_list_documents", "rag_query_documents", "file_browse", "file_save_dialog"};

using ChatLoop = ChatFixture;

TEST_F(ChatLoop, PlainAnswer) {
    script_chat({answer("Hello there", 12, 3, 15)});
    auto result = turn("hi");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->content, "Hello there");
    EXPECT_EQ(result->iterations, 1U);
    EXPECT_EQ(result->tokens, (TokenUsage{12, 3, 15}));
    // nlohmann::json keeps object keys sorted, which makes a compact dump one fixed text; that is
    // why whole dumps can be compared here.
    EXPECT_EQ(
        records::dump_json(to_json(*result)),
        R"({"content":"Hello there","iterations":1,"success":true,"tokens":{"input_tokens":12,"output_tokens":3,"total_tokens":15}})");

    const auto events = event_log.chat_stream();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(
        records::dump_json(events[0]),
        R"({"tokens":{"input_tokens":12,"output_tokens":3,"total_tokens":15},"type":"done"})");

    const auto requests = requests_to("POST /api/chat");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("X-Conversation-Iteration"), "1");
    const auto body = chat_bodies().at(0);
    EXPECT_EQ(roles_of(body), (std::vector<std::string>{"system", "user"}));
    // The built prompt leads, not the stored system message.
    EXPECT_EQ(body["messages"][0]["content"], fill_system_prompt("Not connected"));
    EXPECT_EQ(body["messages"][1]["content"], "hi");
    EXPECT_EQ(tool_names_of(body), builtins);

    const auto history = stored();
    // The stored history has the system message at 0, so a turn without tools leaves its user
    // message at 1 and the answer at 2. The body checked above holds two messages, as it was sent
    // before there was an answer.
    ASSERT_EQ(history.size(), 3U);
    EXPECT_EQ(history[1], (ConversationMessage{.role = "user", .content = "hi"}));
    EXPECT_EQ(history[2], (ConversationMessage{.role = "assistant", .content = "Hello there"}));
}

TEST_F(ChatLoop, EmptyToolListAndEmptyTextAreAFinalAnswer) {
    // An empty tool_calls array has to count as no calls. Taken as a request for tools, it would
    // send the loop into a second iteration with nothing to answer, and done would not come after
    // the first reply.
    script_chat(
        {stream({{{"tool_calls", json::array()}, {"done", false}}, closing_chunk(1, 1, 2)})});
    auto result = turn("");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->content, "");
    const auto body = chat_bodies().at(0);
    EXPECT_FALSE(
        body["messages"][1].contains("content"));  // the empty user message goes without content
    const auto history = stored();
    EXPECT_FALSE(history.back().tool_calls);
    EXPECT_EQ(event_log.chat_stream_types(), std::vector<std::string>{"done"});
}

TEST_F(ChatLoop, BackendToolsInOneTurn) {
    backend.script(
        "POST /api/search",
        json_reply(
            R"({"organic":[{"title":"T","link":"https://example.com","snippet":"S","position":1}]})"));
    backend.script(
        "GET /api/rag/documents",
        json_reply(
            R"({"documents":[{"id":3,"title":"Handbook","totalChunks":4,"status":"ready","createdAt":"2026-01-01"}]})"));
    backend.script(
        "POST /api/rag/query",
        json_reply(
            R"({"answer":"A","sources":[{"documentId":3,"title":"Handbook","relevanceScore":0.85,"snippet":"x"}],"confidence":"high","suggestedQuestions":[]})"));
    // The arguments show what the tools do with odd values: numResults is above what the search
    // will ask for, and documentIds mixes a fraction and a text in with two integers. Of [3, 4.5,
    // "7", -2], 3 and -2 get through, so a negative sign is no reason to drop an id.
    script_chat({asks_for({{"c1", "web_search", R"({"query": "news", "numResults": 10})"},
                           {"c2", "rag_list_documents", "{}"},
                           {"c3", "rag_query_documents",
                            R"({"query":"q","documentIds":[3,4.5,"7",-2],"maxResults":2})"}},
                          "", 100, 20, 120),
                 answer("Done", 200, 30, 230)});
    auto result = turn("look things up");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->iterations, 2U);
    // Usage is summed over both requests: 100 + 200, 20 + 30 and 120 + 230.
    EXPECT_EQ(result->tokens, (TokenUsage{300, 50, 350}));

    const auto events = event_log.chat_stream();
    ASSERT_EQ(events.size(), 7U);
    EXPECT_EQ(event_log.chat_stream_types(),
              (std::vector<std::string>{"tool_call", "tool_result", "tool_call", "tool_result",
                                        "tool_call", "tool_result", "done"}));
    EXPECT_EQ(records::dump_json(events[0]),
              R"({"tool_call_id":"c1","tool_name":"web_search","type":"tool_call"})");
    EXPECT_EQ(
        records::dump_json(events[1]),
        R"({"result":{"answerBox":null,"knowledgeGraph":null,"organic":[{"date":null,"link":"https://example.com","position":1,"snippet":"S","title":"T"}],"search_parameters":null},"tool_call_id":"c1","type":"tool_result"})");
    EXPECT_EQ(events[3]["result"][0]["title"], "Handbook");
    EXPECT_EQ(event_log.count("rag-document-list-progress"),
              0U);  // the tool lists without progress
    // The event carries the 32-bit score widened; the stored text its shortest form.
    EXPECT_EQ(records::dump_json(events[5]["result"]["sources"][0]["relevanceScore"]),
              "0.8500000238418579");
    EXPECT_EQ(
        records::dump_json(events[6]),
        R"({"tokens":{"input_tokens":300,"output_tokens":50,"total_tokens":350},"type":"done"})");

    // The search asked for 5 results whatever the model said; the query passed the integer ids.
    const auto search = requests_to("POST /api/search");
    ASSERT_EQ(search.size(), 1U);
    EXPECT_EQ(search[0].body, R"({"query":"news","numResults":5})");
    const auto query = requests_to("POST /api/rag/query");
    ASSERT_EQ(query.size(), 1U);
    EXPECT_EQ(query[0].body, R"({"query":"q","documentIds":[3,-2],"maxResults":2})");

    const auto history = stored();
    ASSERT_EQ(history.size(), 7U);
    ASSERT_TRUE(history[2].tool_calls);
    // The model's argument text is stored after a parse and a compact dump, so the blanks are gone
    // and the keys sorted: query came first in the reply and is last here.
    EXPECT_EQ(history[2].tool_calls->at(0).arguments, R"({"numResults":10,"query":"news"})");
    // The stored text has the fields in another order than the event above: title comes before
    // link here, while the event has them sorted. A check of one therefore does not cover the
    // other.
    EXPECT_EQ(
        history[3].content,
        R"({"organic":[{"title":"T","link":"https://example.com","snippet":"S","date":null,"position":1}],"answerBox":null,"knowledgeGraph":null,"search_parameters":null})");
    EXPECT_EQ(
        history[4].content,
        R"([{"id":3,"title":"Handbook","totalChunks":4,"status":"ready","createdAt":"2026-01-01"}])");
    // The comma belongs to the pattern: without it 0.85 would also match the widened
    // 0.8500000238418579 that the event carries.
    EXPECT_NE(history[5].content.find(R"("relevanceScore":0.85,)"), std::string::npos)
        << history[5].content;

    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 2U);
    EXPECT_EQ(roles_of(bodies[1]),
              (std::vector<std::string>{"system", "user", "assistant", "tool", "tool", "tool"}));
    EXPECT_FALSE(bodies[1]["messages"][2].contains("content"));
    EXPECT_EQ(bodies[1]["messages"][2]["tool_calls"][2]["type"], "function");
    EXPECT_EQ(bodies[1]["messages"][3]["tool_call_id"], "c1");
    expect_valid_exchange(bodies[1]);
    const auto chats = requests_to("POST /api/chat");
    EXPECT_EQ(chats[0].header("X-Conversation-Iteration"), "1");
    EXPECT_EQ(chats[1].header("X-Conversation-Iteration"), "2");
}

TEST_F(ChatLoop, RefusedToolEndsTheTurnAndAnswersEveryCall) {
    // The first tool is refused, and the second, a built-in one, must not run after it. The second
    // reply is for the next turn, as a refused turn sends no further request.
    script_chat({asks_for({{"c1", "UIOnly_ImportFromJson", "{}"},
                           {"c2", "web_search", R"({"query":"x"})"}}),
                 answer("next turn answer")});
    auto result = turn("import");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Tool not allowed");
    const auto events = event_log.chat_stream();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(
        records::dump_json(events[0]),
        R"({"error":"Tool 'UIOnly_ImportFromJson' is not allowed by policy","tool_call_id":"c1","type":"tool_error"})");
    EXPECT_TRUE(requests_to("POST /api/search").empty());

    const auto history = stored();
    // Both calls have a stored reply although neither ran. An assistant message with an open call
    // would make the next request an invalid exchange, which the second turn below checks.
    ASSERT_EQ(history.size(), 5U);
    EXPECT_EQ(history[3], (ConversationMessage{
                              .role = "tool",
                              .content = "Tool 'UIOnly_ImportFromJson' is not allowed by policy",
                              .tool_call_id = "c1"}));
    EXPECT_EQ(history[4],
              (ConversationMessage{
                  .role = "tool", .content = std::string(not_run_text), .tool_call_id = "c2"}));

    // The next turn sends a valid exchange.
    auto next = turn("again");
    ASSERT_TRUE(next) << next.error().message;
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 2U);
    EXPECT_EQ(roles_of(bodies[1]),
              (std::vector<std::string>{"system", "user", "assistant", "tool", "tool", "user"}));
    expect_valid_exchange(bodies[1]);
}

TEST_F(ChatLoop, FailingToolsAndTheNextRequest) {
    // Texts are compared by their beginning: the backend's failure texts are the client's own.
    struct Case {
        const char* name;
        std::string tool;
        std::string arguments;
        bool tool_server_connected;
        std::string error;
        std::vector<std::string> events;
        std::string stored_reply;
    };
    backend.script("POST /api/search", json_reply(R"({"error":"down"})", 500));
    backend.script("GET /api/rag/documents", json_reply(R"({"error":"down"})", 500));
    // The events column separates two groups. Errors from the tool server, from arguments that are
    // no JSON and from the web search add a tool_error; a missing tool server, a missing or
    // out-of-range argument and a failed document listing end after tool_call. The large numbers
    // sit outside 32 bits: 4294967301 is 2^32 + 5 and would turn into 5 if cut to 32 bits, and
    // -2147483649 is one below the smallest signed value.
    const std::vector<Case> cases = {
        {"tool server error",
         "cad_openfile",
         R"({"path":"/x"})",
         true,
         "Tool execution failed: boom",
         {"tool_call", "tool_error"},
         "Error executing tool: boom"},
        {"no tool server",
         "cad_openfile",
         "{}",
         false,
         "MCP client not connected",
         {"tool_call"},
         "Error: MCP client not connected"},
        {"arguments not JSON",
         "cad_openfile",
         "{\"path\": ",
         true,
         "Tool execution failed: Invalid arguments for tool 'cad_openfile': not valid JSON (",
         {"tool_call", "tool_error"},
         "Error executing tool: Invalid arguments for tool 'cad_openfile': not valid JSON ("},
        {"web search without query",
         "web_search",
         R"({"query": 5})",
         true,
         "Missing 'query' argument for web_search",
         {"tool_call"},
         "Error: Missing 'query' argument for web_search"},
        {"web search failing",
         "web_search",
         R"({"query": "x"})",
         true,
         "Web search failed: ",
         {"tool_call", "tool_error"},
         "Web search error: "},
        {"document listing failing",
         "rag_list_documents",
         "{}",
         true,
         "Failed to list documents",
         {"tool_call"},
         "Error: Failed to list documents"},
        {"document query without query",
         "rag_query_documents",
         "[]",
         true,
         "Missing 'query' argument for rag_query_documents",
         {"tool_call"},
         "Error: Missing 'query' argument for rag_query_documents"},
        {"maxResults beyond 32 bits",
         "rag_query_documents",
         R"({"query":"q","maxResults":4294967301})",
         true,
         "Invalid 'maxResults' argument for rag_query_documents: 4294967301 is outside the range "
         "of a 32-bit integer",
         {"tool_call"},
         "Error: Invalid 'maxResults' argument"},
        {"document id beyond 32 bits",
         "rag_query_documents",
         R"({"query":"q","documentIds":[1,-2147483649]})",
         true,
         "Invalid 'documentIds' argument for rag_query_documents: -2147483649 is outside the range "
         "of a 32-bit integer",
         {"tool_call"},
         "Error: Invalid 'documentIds' argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Empties the conversation so that each row ends with 5 stored messages. app_state is
            // locked before conversation_lock, and the block gives both up again before turn()
            // runs.
            auto held = app_state->lock();
            std::lock_guard guard(held->conversation_lock);
            held->conversation->reset(std::nullopt);
        }
        connected = c.tool_server_connected;
        tool_server->answer("cad_openfile", fail("boom"));
        // The event and request logs are not reset with the conversation, so each row counts from
        // where the last one ended.
        const auto before_events = event_log.chat_stream().size();
        const auto before_chats = requests_to("POST /api/chat").size();
        // c2 names a tool the fake server has an answer for, so its not-run reply shows that the
        // turn stopped at c1. The "ok" answer is left for the turn that follows.
        script_chat(
            {asks_for({{"c1", c.tool, c.arguments}, {"c2", "cad_openfile", "{}"}}), answer("ok")});
        auto result = turn("do it");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        auto events = event_log.chat_stream();
        std::vector<std::string> types;
        for (std::size_t i = before_events; i < events.size(); ++i)
            types.push_back(events[i]["type"]);
        EXPECT_EQ(types, c.events);
        if (types.size() == 2) {
            EXPECT_EQ(events.back()["tool_call_id"], "c1");
        }

        const auto history = stored();
        ASSERT_EQ(history.size(), 5U);
        EXPECT_EQ(history[3].tool_call_id, "c1");
        EXPECT_TRUE(history[3].content.starts_with(c.stored_reply)) << history[3].content;
        EXPECT_EQ(history[4],
                  (ConversationMessage{
                      .role = "tool", .content = std::string(not_run_text), .tool_call_id = "c2"}));

        ASSERT_TRUE(turn("next"));
        const auto bodies = chat_bodies();
        ASSERT_EQ(bodies.size(), before_chats + 2);
        EXPECT_EQ(roles_of(bodies.back()), (std::vector<std::string>{"system", "user", "assistant",
                                                                     "tool", "tool", "user"}));
        expect_valid_exchange(bodies.back());
    }
    // Only the failing server call reached the tool server; arguments that were no JSON never ran.
    const auto calls = tool_server->calls();
    // Nine rows asked for cad_openfile as c2, and none of those calls is in the record.
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(records::dump_json(calls[0].arguments), R"({"path":"/x"})");
    // The out-of-range queries never reached the backend.
    EXPECT_TRUE(requests_to("POST /api/rag/query").empty());
}

TEST(ChatToolRegistryClient, HoldsACopyOfTheBackendClient) {
    ToolRegistry registry;
    EXPECT_FALSE(registry.has_api_client());
    // The argument is a temporary that is gone after this statement, so what has_api_client()
    // reports afterwards must rest on what the registry itself keeps.
    registry.set_api_client(azure::AzureApiClient("http://127.0.0.1:9", azure::HttpTimeouts{}));
    EXPECT_TRUE(registry.has_api_client());
}

TEST_F(ChatLoop, ToolServerResultStoredCompactAndSentWhole) {
    // Keys are out of order and nested on purpose: the stored text must be the compact dump with
    // keys sorted at each level, while arrays keep their order.
    tool_server->answer("cad_ListComponents",
                        json::parse(R"({"z":{"b":1,"a":[1.5,{"d":null,"c":true}]},"a":"x"})"));
    script_chat(
        {asks_for({{"c1", "cad_ListComponents", R"({ "b" : 2 , "a" : 1 })"}}), answer("listed")});
    auto result = turn("list");
    ASSERT_TRUE(result) << result.error().message;
    const auto history = stored();
    EXPECT_EQ(history[2].tool_calls->at(0).arguments, R"({"a":1,"b":2})");
    EXPECT_EQ(history[3].content, R"({"a":"x","z":{"a":[1.5,{"c":true,"d":null}],"b":1}})");
    const auto events = event_log.chat_stream();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(records::dump_json(events[1]["result"]), history[3].content);
    EXPECT_EQ(records::dump_json(tool_server->calls().at(0).arguments), R"({"a":1,"b":2})");
}

TEST_F(ChatLoop, IterationLimit) {
    struct Case {
        std::uint32_t limit;
        std::size_t requests;
    };
    // Covers no iteration at all, a single one, a few and the default. Each limit allows that many
    // requests, so the default of 15 gives 15.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{default_max_iterations, 15}}) {
        SCOPED_TRACE(c.limit);
        tool_server->answer("gen_step", json{{"ok", true}});
        const auto before = requests_to("POST /api/chat").size();
        const auto before_events = event_log.chat_stream().size();
        // The script holds one reply that asks for a tool, and it has to serve each request of the
        // turn, so the loop gets no final answer and must run into its limit.
        script_chat({asks_for({{"c", "gen_step", "{}"}})});
        auto result = turn("loop", c.limit);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message,
                  "Max iterations (" + std::to_string(c.limit) + ") reached without final answer");
        const auto chats = requests_to("POST /api/chat");
        ASSERT_EQ(chats.size() - before, c.requests);
        for (std::size_t i = 0; i < c.requests; ++i)
            EXPECT_EQ(chats[before + i].header("X-Conversation-Iteration"), std::to_string(i + 1));
        // Every reply's tool ran; no "done".
        const auto events = event_log.chat_stream();
        EXPECT_EQ(events.size() - before_events, 2 * c.requests);
        for (std::size_t i = before_events; i < events.size(); ++i)
            EXPECT_NE(events[i]["type"], "done");
        // The user message is stored even when the limit is 0, so there it is the last entry.
        // Otherwise the last entry is the reply to the last call, since reaching the limit does
        // not skip the tool.
        EXPECT_EQ(stored().back().role, c.limit == 0 ? "user" : "tool");
    }
}

TEST_F(ChatLoop, TokenSumsDoNotWrap) {
    tool_server->answer("gen_step", json{{"ok", true}});
    // 2000000000 fits a signed 32-bit integer but the sum of two does not: 4000000000 would wrap
    // to -294967296. The totals therefore have to be added up in a wider type, and the event's
    // total is read as 64 bits too.
    script_chat({asks_for({{"c", "gen_step", "{}"}}, "", 2000000000, 2000000000, 2000000000),
                 answer("big", 2000000000, 2000000000, 2000000000)});
    auto result = turn("count");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->tokens, (TokenUsage{4000000000, 4000000000, 4000000000}));
    EXPECT_EQ(event_log.chat_stream().back()["tokens"]["total_tokens"].get<std::int64_t>(),
              4000000000);
}

TEST_F(ChatLoop, StreamFailureEndsTheTurnWithoutEvents) {
    script_chat({json_reply("{\"error\":\"overloaded\"}", 503)});
    auto result = turn("hello");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_TRUE(event_log.chat_stream().empty());
    const auto history = stored();
    // A failed stream leaves the user message stored, with no reply after it and no event to tell
    // of it; the error reaches the caller through the result.
    ASSERT_EQ(history.size(), 2U);
    EXPECT_EQ(history[1].content, "hello");
}

TEST_F(ChatLoop, OversizedMessageIsRefusedBeforeAnythingIsStoredOrSent) {
    // A turn that works comes first, so that the comparison also shows that an oversized message
    // does not push older messages out of the history.
    script_chat({answer("first")});
    ASSERT_TRUE(turn("keep me"));
    const auto before = stored();
    auto result = turn(std::string(400000, 'x'));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Message too long")) << result.error().message;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(requests_to("POST /api/chat").size(), 1U);
}

TEST_F(ChatLoop, FileDialogTools) {
    // answer is what the dialog returns, and stored is the exact text expected both in the tool
    // message and in the event's result. The fields between them, kind, title, filters and
    // file_name, say how the dialog must have been asked for.
    struct Case {
        const char* name;
        std::string tool;
        std::string arguments;
        std::vector<std::string> answer;  // none: the user cancels
        std::string kind;
        std::string title;
        std::vector<std::string> filters;  // "name:ext,ext"
        std::optional<std::string> file_name;
        std::string stored;
    };
    // The first row runs the filter rules: the number 3 is dropped from the Parts extensions, a
    // filter without a name becomes Files, and entries that have no extensions or are no object
    // vanish. Later rows show that directory beats multiple, that multiple given as the text
    // "true" counts as not set, and that defaultPath reaches the dialog whole as file_name.
    // Missing titles become Select File or Save File.
    const std::vector<Case> cases = {
        {"single file",
         "file_browse",
         R"({"title":"Pick","filters":[{"name":"Parts","extensions":["sldprt",3,"sldasm"]},{"extensions":["step"]},{"name":"A","extensions":[]},{},"x"]})",
         {"/home/u/a.sldprt"},
         "file",
         "Pick",
         {"Parts:sldprt,sldasm", "Files:step"},
         std::nullopt,
         R"({"path":"/home/u/a.sldprt"})"},
        {"cancelled file",
         "file_browse",
         "{}",
         {},
         "file",
         "Select File",
         {},
         std::nullopt,
         R"({"cancelled":true,"message":"User cancelled the file selection."})"},
        {"folder wins over multiple",
         "file_browse",
         R"({"multiple":true,"directory":true})",
         {"/home/u"},
         "folder",
         "Select File",
         {},
         std::nullopt,
         R"({"path":"/home/u"})"},
        {"cancelled folder",
         "file_browse",
         R"({"directory":true})",
         {},
         "folder",
         "Select File",
         {},
         std::nullopt,
         R"({"cancelled":true,"message":"User cancelled the folder selection."})"},
        {"multiple",
         "file_browse",
         R"({"multiple":true})",
         {"/b", "/a", "/c d"},
         "files",
         "Select File",
         {},
         std::nullopt,
         R"({"paths":["/b","/a","/c d"]})"},
        {"cancelled multiple",
         "file_browse",
         R"({"multiple":true})",
         {},
         "files",
         "Select File",
         {},
         std::nullopt,
         R"({"cancelled":true,"message":"User cancelled the file selection."})"},
        {"multiple as text is single",
         "file_browse",
         R"({"multiple":"true"})",
         {"/a"},
         "file",
         "Select File",
         {},
         std::nullopt,
         R"({"path":"/a"})"},
        {"save",
         "file_save_dialog",
         R"({"title":"Export","defaultPath":"/out/report.xlsx","filters":[{"name":"Excel Files","extensions":["xlsx"]}]})",
         {"/out/final.xlsx"},
         "save",
         "Export",
         {"Excel Files:xlsx"},
         "/out/report.xlsx",
         R"({"path":"/out/final.xlsx"})"},
        {"cancelled save",
         "file_save_dialog",
         "{}",
         {},
         "save",
         "Save File",
         {},
         std::nullopt,
         R"({"cancelled":true,"message":"User cancelled the save dialog."})"},
    };
    std::size_t shown_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.answer(c.answer);
        script_chat({asks_for({{"f", c.tool, c.arguments}}), answer("chosen")});
        auto result = turn("choose");
        ASSERT_TRUE(result) << result.error().message;
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), shown_before + 1);
        const auto& dialog = shown.back();
        shown_before = shown.size();
        EXPECT_EQ(dialog.kind, c.kind);
        EXPECT_EQ(dialog.options.title, c.title);
        std::vector<std::string> filters;
        // Flattens a filter to the form used in the table, with no comma before the first
        // extension: Parts with sldprt and sldasm becomes "Parts:sldprt,sldasm".
        for (const auto& filter : dialog.options.filters) {
            std::string text = filter.name + ":";
            for (std::size_t i = 0; i < filter.extensions.size(); ++i)
                text += (i ? "," : "") + filter.extensions[i];
            filters.push_back(text);
        }
        EXPECT_EQ(filters, c.filters);
        EXPECT_EQ(dialog.options.file_name, c.file_name);
        const auto history = stored();
        // Counted from the end because the conversation keeps growing over the rows: the final
        // answer is last and the tool message comes before it. In the events below, done is last
        // and tool_result comes before it.
        EXPECT_EQ(history[history.size() - 2].content, c.stored);
        const auto events = event_log.chat_stream();
        EXPECT_EQ(records::dump_json(events[events.size() - 2]["result"]), c.stored);
    }
}

TEST_F(ChatLoop, ConcurrentTurnsNeverOverlap) {
    // Each turn: one tool call, then the answer. Interleaved turns would mix their requests.
    tool_server->answer("gen_step", json{{"ok", true}});
    // The script follows the order in which requests arrive and knows nothing of turns. If two
    // turns overlapped, one could get the reply meant for the other, and the pairs checked below
    // would not match.
    script_chat({asks_for({{"c", "gen_step", "{}"}}), answer("a"),
                 asks_for({{"c", "gen_step", "{}"}}), answer("b"),
                 asks_for({{"c", "gen_step", "{}"}}), answer("c"),
                 asks_for({{"c", "gen_step", "{}"}}), answer("d")});
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            if (run_agentic_loop(service(), host(), "turn " + std::to_string(i), 15))
                ++succeeded;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), 4);
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 8U);
    for (std::size_t turn_index = 0; turn_index < 4; ++turn_index) {
        // Which thread goes first is not known, so the test compares the two requests of a pair
        // with each other and not with a fixed message.
        const auto& first = bodies[2 * turn_index];
        const auto& second = bodies[2 * turn_index + 1];
        // Both requests of a turn carry that turn's user message last-but-tools.
        const auto user_of = [](const json& body) {
            std::string last;
            for (const auto& message : body["messages"])
                if (message["role"] == "user")
                    last = message["content"];
            return last;
        };
        EXPECT_EQ(user_of(first), user_of(second));
        EXPECT_EQ(roles_of(second).back(), "tool");
        expect_valid_exchange(second);
    }
    const auto history = stored();
    // A turn stores four messages after the one system message: user, assistant with the call,
    // tool and final answer. The stride of 4 below fits as long as no turn writes in the middle of
    // another.
    EXPECT_EQ(history.size(), 1U + 4U * 4U);
    for (std::size_t i = 1; i < history.size(); i += 4) {
        EXPECT_EQ(history[i].role, "user");
        EXPECT_EQ(history[i + 1].role, "assistant");
        EXPECT_EQ(history[i + 2].role, "tool");
        EXPECT_EQ(history[i + 3].role, "assistant");
    }
}

TEST_F(ChatLoop, TurnLogLines) {
    LogCapture capture("Velto::chat::service");
    script_chat({answer("x")});
    // The accented letter takes two bytes in UTF-8, so the message has 2 characters and 3 bytes.
    // The length in the first log line is the byte count, while the prompt line counts characters.
    ASSERT_TRUE(turn("h\u00e9"));
    const auto lines = capture.lines();
    ASSERT_GE(lines.size(), 6U);
    EXPECT_EQ(lines[0], "info|💬 Chat - user: tester, message length: 3");
    std::size_t characters = 0;
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 is one per character.
    // For the bytes C3 A9, C3 masks to C0 and counts, A9 masks to 80 and does not, which gives 1.
    for (unsigned char byte : fill_system_prompt("Not connected"))
        characters += (byte & 0xC0U) != 0x80U;
    EXPECT_EQ(lines[1], "info|✅ System prompt loaded (" + std::to_string(characters) + " chars)");
    EXPECT_EQ(lines.back(), "info|✅ Final answer received after 1 iteration(s)");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info|🔧 5 tools available"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info|🔄 Agentic loop iteration 1/15"),
              lines.end());
}

TEST(ChatHistory, RequestHistoryRepair) {
    using M = ConversationMessage;
    using Calls = std::vector<ConversationToolCall>;
    struct Case {
        const char* name;
        std::deque<M> stored;
        std::vector<std::string> expected;  // role:content:tool_call_id
    };
    // The stored system message goes because the request leads with the built prompt. A tool
    // message with no call before it is dropped, and a call without a reply gets a not-run one,
    // placed after the real replies of the same run and before the next message. In the third row
    // that gives r1 for call 1, then the added text for call 2, then the user message.
    const std::vector<Case> cases = {
        {"orphaned tool and stored system dropped",
         {{.role = "system", .content = "s"},
          {.role = "user", .content = "u"},
          {.role = "tool", .content = "t", .tool_call_id = "x"},
          {.role = "assistant", .content = "a"},
          {.role = "user", .content = "v"}},
         {"user:u:", "assistant:a:", "user:v:"}},
        {"tool run after calls kept",
         {{.role = "assistant",
           .content = "",
           .tool_calls = Calls{{"1", "n", "{}"}, {"2", "n", "{}"}}},
          {.role = "tool", .content = "r1", .tool_call_id = "1"},
          {.role = "tool", .content = "r2", .tool_call_id = "2"},
          {.role = "user", .content = "u"}},
         {"assistant::", "tool:r1:1", "tool:r2:2", "user:u:"}},
        {"unanswered call gets a not-run reply",
         {{.role = "assistant",
           .content = "",
           .tool_calls = Calls{{"1", "n", "{}"}, {"2", "n", "{}"}}},
          {.role = "tool", .content = "r1", .tool_call_id = "1"},
          {.role = "user", .content = "u"}},
         {"assistant::", "tool:r1:1", std::string("tool:") + std::string(not_run_text) + ":2",
          "user:u:"}},
        {"unanswered at the end",
         {{.role = "user", .content = "u"},
          {.role = "assistant", .content = "", .tool_calls = Calls{{"9", "n", "{}"}}}},
         {"user:u:", "assistant::", std::string("tool:") + std::string(not_run_text) + ":9"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& m : history_for_request(c.stored))
            got.push_back(m.role + ":" + m.content + ":" + m.tool_call_id.value_or(""));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velto::chat::testing
