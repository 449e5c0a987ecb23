// The chat commands through velto-headless: a real application process with the fake backend on
// loopback, driven over its JSON-lines interface.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend/fake_backend.hpp"
#include "headless_client.hpp"
#include "records/json.hpp"

namespace velto::chat {
namespace {

using nlohmann::json;
using test::HeadlessClient;
using namespace std::chrono_literals;

fakes::Reply stream(const std::vector<std::string>& lines) {
    fakes::Reply reply;
    reply.body = fakes::stream_body(lines);
    reply.content_type = "text/event-stream";
    reply.content_length = false;
    return reply;
}

// Ends a scripted stream and carries its token usage. The token numbers expected below come from
// here: a turn with one request reports 7, 3 and 10, and one with two requests reports the sums,
// so its total is 20.
const std::string closing =
    R"(data: {"done":true,"inputTokens":7,"outputTokens":3,"totalTokens":10})";

// The text goes in as it is, so it must already be a JSON array. done stays false because the
// closing line still has to follow.
std::string tool_calls_line(const std::string& calls) {
    return R"(data: {"tool_calls":)" + calls + R"(,"done":false})";
}

// Runs one application process against a fake backend and feeds it a list of chat replies.
// script_chat() installs the first reply, and the request hook set in SetUp() moves on to the next
// as chat requests come in. Tests therefore script the replies first, then send a command, and
// last read the events, the recorded requests or the history.
class ChatHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        // Moves the script one reply ahead per chat request. With replies A and B, script_chat()
        // installs A, the first request raises m_served to 1 and installs B, and the second raises
        // it to 2, which is past the end, so B stays in place for later requests. This needs the
        // backend to have picked the current reply before it runs the hook.
        backend.on_request([this](const fakes::RecordedRequest& request) {
            if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat")
                return;
            std::lock_guard guard(m_lock);
            ++m_served;
            if (m_served < m_replies.size())
                backend.script("POST /api/chat", m_replies[m_served]);
        });
        auto started =
            HeadlessClient::start({.environment = {{"VELTO_API_URL", backend.base_url()}}});
        ASSERT_TRUE(started) << started.error().message;
        app = std::move(*started);
        auto token = app->call("azure_api_set_auth_token", {{"token", "test-token"}});
        ASSERT_TRUE(token.ok) << token.error;
    }

    // Starts a new script, also in the middle of a test. The list must hold at least one reply,
    // since front() is taken, and no chat request should be under way, as the hook would count it
    // against the new list.
    void script_chat(std::vector<fakes::Reply> replies) {
        std::lock_guard guard(m_lock);
        m_replies = std::move(replies);
        m_served = 0;
        backend.script("POST /api/chat", m_replies.front());
    }

    // The next `count` "chat-stream" payloads, waiting for each (events may follow the answer).
    std::vector<json> take_chat_stream(std::size_t count) const {
        std::vector<json> out;
        for (std::size_t i = 0; i < count; ++i) {
            auto payload = app->wait_event("chat-stream");
            if (!payload)
                break;
            out.push_back(*payload);
        }
        return out;
    }

    std::vector<json> chat_bodies() const {
        std::vector<json> out;
        for (const auto& request : backend.requests()) {
            if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat")
                continue;
            auto body = records::parse_json(request.body);
            EXPECT_TRUE(body) << request.body;
            // A body that does not parse fails the test but still takes a slot, which keeps index
            // i on the i-th chat request.
            out.push_back(body ? *body : json());
        }
        return out;
    }

    // Guards m_replies and m_served, which the test thread and the backend's request hook both
    // use. Members are destroyed in reverse order: the client first, then the backend, and the
    // state the hook uses last, so the order of these declarations matters.
    std::mutex m_lock;
    std::vector<fakes::Reply> m_replies;
    std::size_t m_served = 0;
    fakes::FakeBackend backend;
    std::unique_ptr<HeadlessClient> app;
};

// The UI thread holds each call until its command has answered, so events and answer are all
// queued before any is written: the answer must come last by the queue's order alone.
TEST_F(ChatHeadless, ATurnsEventsComeBeforeItsAnswer) {
    auto started = HeadlessClient::start({.args = {"--hold-ui-until-answered"},
                                          .environment = {{"VELTO_API_URL", backend.base_url()}}});
    ASSERT_TRUE(started) << started.error().message;
    app = std::move(*started);
    // The new process has not been given a token yet, so the one from SetUp() has to be set again.
    ASSERT_TRUE(app->call("azure_api_set_auth_token", {{"token", "test-token"}}).ok);
    script_chat({stream({R"(data: {"content":"Hel","done":false})",
                         R"(data: {"content":"lo","done":false})",
                         R"(data: {"content":"!","done":false})", closing})});
    auto answer = app->call("chat_send_message", {{"message", "hi"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["content"], "Hello!");
    const auto events = app->events();
    std::vector<std::string> before;
    // events_before counts the events that came ahead of the answer. The cut drops later ones, so
    // an event that followed the answer would be missing from the list and fail the comparison.
    // The payloads differ: a chunk is a bare string, a chat-stream event an object with a type.
    for (std::size_t i = 0; i < std::min(answer.events_before, events.size()); ++i) {
        const auto& event = events[i];
        if (event.name == "azure-chat-stream-chunk")
            before.push_back(event.payload.get<std::string>());
        if (event.name == "chat-stream")
            before.push_back(event.payload["type"].get<std::string>());
    }
    EXPECT_EQ(before, (std::vector<std::string>{"Hel", "lo", "!", "done"}));
}

TEST_F(ChatHeadless, PlainAnswerAndConversationCommands) {
    script_chat({stream({R"(data: {"content":"Hi!","done":false})", closing})});
    auto info = app->call("llm_get_conversation_info");
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(
        records::dump_json(info.value),
        R"({"estimated_tokens":58,"has_system_prompt":true,"max_tokens":100000,"message_count":0})");

    auto answer = app->call("chat_send_message", {{"message", "hi"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(
        records::dump_json(answer.value),
        R"({"content":"Hi!","iterations":1,"success":true,"tokens":{"input_tokens":7,"output_tokens":3,"total_tokens":10}})");
    auto done = app->wait_event("chat-stream");
    ASSERT_TRUE(done);
    EXPECT_EQ(records::dump_json(*done),
              R"({"tokens":{"input_tokens":7,"output_tokens":3,"total_tokens":10},"type":"done"})");

    info = app->call("llm_get_conversation_info");
    // message_count leaves the system message out: it is 2 for the user message and the answer,
    // while the history below has 3 entries. The two messages add 4 and 5 to the estimate, which
    // takes it from 58 to 67.
    EXPECT_EQ(info.value["message_count"], 2);
    EXPECT_EQ(info.value["estimated_tokens"], 58 + 4 + 5);

    auto history = app->call("llm_get_conversation_history");
    ASSERT_TRUE(history.ok) << history.error;
    ASSERT_EQ(history.value.size(), 3U);
    EXPECT_EQ(history.value[0]["role"], "system");
    EXPECT_TRUE(history.value[0]["tool_call_id"].is_null());
    EXPECT_TRUE(history.value[0]["tool_calls"].is_null());
    EXPECT_EQ(history.value[2]["content"], "Hi!");

    // An update followed by a reset without a prompt keeps the updated prompt and drops the
    // messages, which leaves one history entry.
    ASSERT_TRUE(app->call("llm_update_system_prompt", {{"newPrompt", "Be brief."}}).ok);
    ASSERT_TRUE(app->call("llm_reset_conversation", json::object()).ok);
    history = app->call("llm_get_conversation_history");
    ASSERT_EQ(history.value.size(), 1U);
    EXPECT_EQ(history.value[0]["content"], "Be brief.");
    ASSERT_TRUE(app->call("llm_reset_conversation", {{"systemPrompt", ""}}).ok);
    info = app->call("llm_get_conversation_info");
    EXPECT_EQ(
        records::dump_json(info.value),
        R"({"estimated_tokens":4,"has_system_prompt":true,"max_tokens":100000,"message_count":0})");

    // The stored prompt is never sent: the request leads with the built template.
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 1U);
    EXPECT_NE(bodies[0]["messages"][0]["content"].get<std::string>().find(
                  "**MCP Server Status**: Not connected"),
              std::string::npos);
}

TEST_F(ChatHeadless, ToolTurnWithEventsAndDialog) {
    fakes::Reply search;
    search.body = R"({"organic":[]})";
    backend.script("POST /api/search", search);
    // Two replies make two iterations. The first asks for both tools in one chunk, so the loop has
    // to run them and send their results back before it gets the text that ends the turn.
    script_chat(
        {stream(
             {tool_calls_line(
                  R"([{"id":"s1","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"weather\"}"}},)"
                  R"({"id":"f1","type":"function","function":{"name":"file_browse","arguments":"{\"title\":\"Pick a part\"}"}}])"),
              closing}),
         stream({R"(data: {"content":"Sunny.","done":false})", closing})});
    app->script_dialog({{"kind", "file"}, {"path", "/tmp/part.sldprt"}});
    // Null stands for an argument left out: the turn goes past one iteration and does not fail as
    // a limit of the wrong type does in FailuresAndArgumentErrors.
    auto answer =
        app->call("chat_send_message",
                  {{"message", "weather?"}, {"userId", nullptr}, {"maxIterations", nullptr}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["iterations"], 2);
    EXPECT_EQ(answer.value["tokens"]["total_tokens"], 20);
    // Two tools give a call and a result each, and done makes five. The second tool is announced
    // after the first has its result, so events[2] and events[3] belong to file_browse.
    const auto events = take_chat_stream(5);
    std::vector<std::string> types;
    for (const auto& event : events)
        types.push_back(event["type"]);
    EXPECT_EQ(types, (std::vector<std::string>{"tool_call", "tool_result", "tool_call",
                                               "tool_result", "done"}));
    EXPECT_EQ(records::dump_json(events[2]),
              R"({"tool_call_id":"f1","tool_name":"file_browse","type":"tool_call"})");
    EXPECT_EQ(records::dump_json(events[3]["result"]), R"({"path":"/tmp/part.sldprt"})");
    auto dialogs = app->query("dialog_requests");
    ASSERT_TRUE(dialogs.ok) << dialogs.error;
    EXPECT_NE(records::dump_json(dialogs.value).find("Pick a part"), std::string::npos)
        << records::dump_json(dialogs.value);
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 2U);
    EXPECT_EQ(bodies[1]["messages"].size(), 5U);
}

// With "multiple", file_browse asks for a multiple pick and answers every chosen path, in the
// dialog's order, as the tool message and the result; a cancelled pick is the file cancel.
TEST_F(ChatHeadless, FileBrowsePicksSeveralFiles) {
    const std::string call =
        R"([{"id":"f1","type":"function","function":{"name":"file_browse","arguments":"{\"title\":\"Pick parts\",\"multiple\":true}"}}])";
    struct Case {
        const char* what;
        json dialog;
        std::string stored;
    };
    // The paths are out of alphabetical order and one has a space in it, so sorting them or
    // splitting at blanks would show in the result.
    const Case cases[] = {
        {"three files",
         {{"kind", "files"}, {"paths", {"/tmp/b.sldprt", "/tmp/a b.sldasm", "/tmp/c.step"}}},
         R"({"paths":["/tmp/b.sldprt","/tmp/a b.sldasm","/tmp/c.step"]})"},
        {"cancelled",
         {{"kind", "cancel"}},
         R"({"cancelled":true,"message":"User cancelled the file selection."})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(app->call("llm_reset_conversation", json::object()).ok);
        script_chat({stream({tool_calls_line(call), closing}),
                     stream({R"(data: {"content":"Got them.","done":false})", closing})});
        app->script_dialog(c.dialog);
        auto answer = app->call("chat_send_message", {{"message", "pick parts"}});
        ASSERT_TRUE(answer.ok) << answer.error;
        const auto events = take_chat_stream(3);
        ASSERT_EQ(events.size(), 3U);
        EXPECT_EQ(records::dump_json(events[1]["result"]), c.stored);
        auto history = app->call("llm_get_conversation_history");
        ASSERT_TRUE(history.ok) << history.error;
        // Keeps the subtraction below from wrapping, as size() is unsigned. The last entry is the
        // final answer, so the tool message is the one before it.
        ASSERT_GE(history.value.size(), 2U);
        const json& tool_message = history.value[history.value.size() - 2];
        EXPECT_EQ(tool_message["role"], "tool");
        EXPECT_EQ(tool_message["content"], c.stored);
    }
    auto dialogs = app->query("dialog_requests");
    ASSERT_TRUE(dialogs.ok) << dialogs.error;
    const json asked = {
        {"kind", "files"}, {"title", "Pick parts"}, {"message", ""}, {"parent", nullptr}};
    EXPECT_EQ(dialogs.value, json::array({asked, asked}));
}

TEST_F(ChatHeadless, FailuresAndArgumentErrors) {
    struct Case {
        const char* name;
        json args;
        std::string error;
    };
    script_chat({stream(
        {tool_calls_line(
             R"([{"id":"x","type":"function","function":{"name":"notused_swmacro","arguments":"{}"}}])"),
         closing})});
    // The failures come from different steps. A limit of 0 is a valid argument, but leaves the
    // loop no iteration to send a request in; -1 and the text "3" are not accepted as a limit, and
    // the turn does not start.
    const std::vector<Case> cases = {
        {"refused tool", {{"message", "run a macro"}}, "Tool not allowed"},
        {"iteration limit 0",
         {{"message", "m"}, {"maxIterations", 0}},
         "Max iterations (0) reached without final answer"},
        {"missing message", json::object(),
         "invalid args `message` for command `chat_send_message`"},
        {"negative limit",
         {{"message", "m"}, {"maxIterations", -1}},
         "invalid args `maxIterations` for command `chat_send_message`"},
        {"limit as text",
         {{"message", "m"}, {"maxIterations", "3"}},
         "invalid args `maxIterations` for command `chat_send_message`"},
    };
    for (const auto& c : cases) {
        auto answer = app->call("chat_send_message", c.args);
        ASSERT_FALSE(answer.ok) << c.name;
        EXPECT_TRUE(answer.error.starts_with(c.error)) << c.name << ": " << answer.error;
    }
    // Only the refused turn sent a request, and it gave one event.
    EXPECT_EQ(chat_bodies().size(), 1U);

    const auto events = take_chat_stream(1);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0]["type"], "tool_error");
    // A last turn answers, so every event of the earlier ones has been delivered by its end.
    script_chat({stream({R"(data: {"content":"ok","done":false})", closing})});
    ASSERT_TRUE(app->call("chat_send_message", {{"message", "fine"}}).ok);
    const auto last = take_chat_stream(1);
    ASSERT_EQ(last.size(), 1U);
    EXPECT_EQ(last[0]["type"], "done");
    EXPECT_EQ(app->event_count("chat-stream"), 2U);
    // After the exit every log line has been read.
    ASSERT_TRUE(app->finish());
    EXPECT_NE(app->log_text().find("Chat failed: Tool not allowed"), std::string::npos);
}

TEST_F(ChatHeadless, ConcurrentCallsRunOneAfterTheOther) {
    script_chat({stream({R"(data: {"content":"one","done":false})", closing})});
    std::vector<std::int64_t> ids;
    // send() returns an id without waiting, so all four commands are on their way before the first
    // answer is read.
    for (int i = 0; i < 3; ++i)
        ids.push_back(app->send("chat_send_message", {{"message", "m" + std::to_string(i)}}));
    ids.push_back(app->send("llm_get_conversation_info"));
    for (std::size_t i = 0; i < 3; ++i) {
        auto answer = app->wait_answer(ids[i]);
        ASSERT_TRUE(answer.ok) << answer.error;
    }
    auto info = app->wait_answer(ids[3]);
    ASSERT_TRUE(info.ok) << info.error;
    const auto bodies = chat_bodies();
    ASSERT_EQ(bodies.size(), 3U);
    // Each request carries the whole history of the turns before it: they ran one by one.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(bodies[i]["messages"].size(), 2 + 2 * i);
    auto history = app->call("llm_get_conversation_history");
    EXPECT_EQ(history.value.size(), 7U);
}

// The number of threads of a process, from /proc.
int thread_count(pid_t pid) {
    // Looks for the line that starts with "Threads:" and parses what follows those 8 characters;
    // stoi skips the blank before the number. The result is -1 when the file cannot be opened, for
    // instance after the process has gone, or has no such line.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    return -1;
}

TEST_F(ChatHeadless, StatusCallsDuringAHeldTurnPinNoThreads) {
    // The turn's request gets no answer until released: it holds AppState all along, and
    // AzureApiState across the request.
    fakes::Reply held = stream({R"(data: {"content":"late","done":false})", closing});
    held.stall_head = true;
    script_chat({held});
    const auto turn = app->send("chat_send_message", {{"message", "hold on"}});
    // The calls below must not go out before the turn holds its locks. Once the backend reports
    // the stall, the request has been sent and the locks named above are taken.
    ASSERT_TRUE(backend.wait_for_stall(30s));

    // Besides the status calls, the other commands that wait for one of those locks; the
    // connects fail once they run (no such server; a server that ends at once).
    struct Calls {
        std::string command;
        json args;
        int count;
        std::function<bool(const test::Answer&)> expected;
    };
    const auto failed_connect = [](const test::Answer& a) {
        return !a.ok && a.error.rfind("Failed to connect: ", 0) == 0;
    };
    // The counts add up to 470 calls, 300 + 60 + 10 + 100, meant to queue behind the held turn.
    // The token check expects the value set in SetUp().
    const std::vector<Calls> table = {
        {"mcp_get_status", json::object(), 300,
         [](const test::Answer& a) { return a.ok && a.value.contains("connected"); }},
        {"mcp_connect", {{"serverPath", "/nonexistent/velto-server"}}, 60, failed_connect},
        {"mcp_connect_auto", {{"serverArgs", {"--exit-early", "3"}}}, 10, failed_connect},
        {"azure_api_get_auth_token", json::object(), 100,
         [](const test::Answer& a) { return a.ok && a.value == "test-token"; }},
    };
    std::vector<std::vector<std::int64_t>> ids(table.size());
    for (int i = 0; i < 300; ++i)
        for (std::size_t kind = 0; kind < table.size(); ++kind)
            if (i < table[kind].count)
                ids[kind].push_back(app->send(table[kind].command, table[kind].args));
    // Input is read and dispatched in order: once this answers, every call above has reached
    // the dispatcher.
    auto marker = app->call("get_system_prompt_version");
    ASSERT_TRUE(marker.ok) << marker.error;
    // A pool that gave each waiter a thread grows towards 470 in these samples.
    int most = 0;
    // Forty samples 50 ms apart watch the process for about two seconds, which gives a growing
    // pool time to show.
    for (int sample = 0; sample < 40; ++sample) {
        most = std::max(most, thread_count(app->pid()));
        std::this_thread::sleep_for(50ms);
    }
    // thread_count() gives -1 when it cannot read the process, which would pass the upper bound
    // unnoticed. If no sample can be read, most stays 0 and this line fails.
    EXPECT_GT(most, 0);
    EXPECT_LT(most, 64);

    // Released after the sampling, because the turn cannot finish before; waiting for its answer
    // any earlier would block.
    backend.release_stalls();
    auto answer = app->wait_answer(turn);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["content"], "late");
    for (std::size_t kind = 0; kind < table.size(); ++kind) {
        int answered = 0;
        for (auto id : ids[kind]) {
            auto reply = app->wait_answer(id);
            EXPECT_TRUE(table[kind].expected(reply))
                << table[kind].command << ": " << reply.error << reply.value.dump();
            if (table[kind].expected(reply))
                ++answered;
        }
        EXPECT_EQ(answered, table[kind].count) << table[kind].command;
    }
    EXPECT_LT(thread_count(app->pid()), 64);
}

TEST_F(ChatHeadless, StandardOutputCarriesProtocolLinesOnly) {
    // The backend client prints "[Azure API Client] ..." lines during a turn; they belong in
    // the log, not between the protocol's JSON lines.
    script_chat({stream({R"(data: {"content":"Hi!","done":false})", closing})});
    auto answer = app->call("chat_send_message", {{"message", "hi"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    auto finished = app->finish();
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_TRUE(app->stray_lines().empty()) << app->stray_lines().front();
    const std::string log = app->log_text();
    // These lines prove that the client did print during the turn. Without them an empty stray
    // list would say nothing.
    EXPECT_NE(log.find("[Azure API Client] Starting streaming chat message"), std::string::npos);
    EXPECT_NE(log.find("[Azure API Client] Stream complete. Tokens: input=7"), std::string::npos);
}

}  // namespace
}  // namespace velto::chat
