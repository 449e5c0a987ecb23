// A chat turn whose model asks for a tool of the connected velto-server: the call goes through
// the tool server client and its answer back to the model.

#include <gtest/gtest.h>

#include "fake_backend/fake_backend.hpp"
#include "records/json.hpp"
#include "support.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::mcp {
namespace {

using namespace test;
using nlohmann::json;

// Wraps the lines as an event stream without a content length, the form in which the chat route
// answers here.
fakes::Reply stream(const std::vector<std::string>& lines) {
    fakes::Reply reply;
    reply.body = fakes::stream_body(lines);
    reply.content_type = "text/event-stream";
    reply.content_length = false;
    return reply;
}

// Runs one chat message through two model rounds: the first reply asks for a tool, the client
// calls it on the connected server, and the second reply ends the turn.
TEST(McpChat, ModelToolCallRunsOnTheToolServer) {
    fakes::FakeBackend backend;
    const std::string closing =
        R"(data: {"done":true,"inputTokens":7,"outputTokens":3,"totalTokens":10})";
    // The tool's arguments are a JSON text inside the JSON, hence the double escaping. Both
    // replies end with the same closing line.
    std::vector<fakes::Reply> replies = {
        stream(
            {R"(data: {"tool_calls":[{"id":"c1","type":"function","function":{"name":"cad_OpenFile","arguments":"{\"filePath\":\"/cad/conveyor/Belt.SLDPRT\"}"}}],"done":false})",
             closing}),
        stream({R"(data: {"content":"The server echoed.","done":false})", closing}),
    };
    std::mutex lock;
    std::size_t served = 0;
    // The first chat request makes served 1, which is below 2, so replies[1] is set up for the
    // next round. The second makes it 2 and nothing more is scripted. Other routes must not count,
    // or the replies would get out of step.
    backend.on_request([&](const fakes::RecordedRequest& request) {
        if (fakes::FakeBackend::route_of(request.method, request.path) != "POST /api/chat")
            return;
        std::lock_guard guard(lock);
        if (++served < replies.size())
            backend.script("POST /api/chat", replies[served]);
    });
    backend.script("POST /api/chat", replies[0]);

    TempDir dir;
    std::string record = dir.file("received.txt");
    velto::test::HeadlessStartOptions options;
    options.environment = {{"VELTO_API_URL", backend.base_url()}};
    auto started = velto::test::HeadlessClient::start(options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    auto& app = **started;
    ASSERT_TRUE(app.call("azure_api_set_auth_token", {{"token", "t"}}).ok);
    // The server writes each line it receives to the record file, which is the evidence for the
    // call on the wire.
    auto connected = app.call(
        "mcp_connect", {{"serverPath", server_program()}, {"serverArgs", {"--record", record}}});
    ASSERT_TRUE(connected.ok) << connected.error;

    auto answer = app.call("chat_send_message", {{"message", "please echo"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value["content"], "The server echoed.");
    // One round asked for the tool, the other gave the text.
    EXPECT_EQ(answer.value["iterations"], 2);

    // Looks for the exact text of the request: the arguments must arrive as an object, no longer
    // as the escaped string that the model sent.
    bool sent = false;
    for (const auto& line : read_lines(record))
        sent =
            sent ||
            line.find(
                R"("method":"tools/call","params":{"arguments":{"filePath":"/cad/conveyor/Belt.SLDPRT"},"name":"cad_OpenFile"})") !=
                std::string::npos;
    EXPECT_TRUE(sent) << "the tool call never reached velto-server";
    // Events may still be on their way when the answer is in: wait for them.
    std::optional<json> result_event;
    // Other chat-stream events are passed over. When no further event comes, the loop ends with
    // result_event empty and the check below fails.
    while (auto event = app.wait_event("chat-stream")) {
        if (event->value("type", "") != "tool_result")
            continue;
        result_event = event;
        break;
    }
    ASSERT_TRUE(result_event.has_value()) << "no tool_result event";
    EXPECT_NE(records::dump_json(*result_event).find("Opened /cad/conveyor/Belt.SLDPRT"),
              std::string::npos)
        << records::dump_json(*result_event);
    ASSERT_TRUE(app.call("mcp_disconnect").ok);
}

}  // namespace
}  // namespace velto::mcp
