// A third-party MCP server from npm (the reference "everything" server, on node), through our
// client over stdio.

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "records/json.hpp"
#include "support.hpp"

namespace velto::mcp {
namespace {

using namespace test;

std::string everything_server() {
    return std::string(VELTO_MCP_PEERS) +
           "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

class McpPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(everything_server()))
            << "run scripts/bootstrap.sh (npm ci in tests/mcp/peers) first";
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return live_children("node").empty(); }))
            << "the node server outlived its test";
    }
};

TEST_F(McpPeerTest, EverythingServerConnectsListsAndEchoes) {
    auto client = McpClient::create(everything_server(), {"stdio"}, quick_timings());
    auto connected = client->connect();
    ASSERT_TRUE(connected.ok()) << connected.error().message;
    auto tools = client->get_tools();
    bool has_echo = false;
    for (const auto& tool : tools)
        has_echo = has_echo || tool.name == "echo";
    EXPECT_TRUE(has_echo) << tools.size() << " tools, no echo";
    EXPECT_GT(tools.size(), 3u);
    auto echoed = client->call_tool("echo", records::json{{"message", "hello from velto"}});
    ASSERT_TRUE(echoed.ok()) << echoed.error().message;
    EXPECT_EQ((*echoed)["content"][0]["text"], "Echo: hello from velto");
    client->disconnect();
    EXPECT_FALSE(client->is_connected());
}

TEST_F(McpPeerTest, NullParamsGetNoAnswerFromTheSdk) {
    // Why tools/list goes out without params: this server never answers "params":null. The
    // proof that no answer is coming is the answer to a later request on the same pipe, which
    // the server reads and answers after the first.
    LogCapture log;
    auto client = McpClient::create(everything_server(), {"stdio"}, quick_timings());
    ASSERT_TRUE(client->connect().ok());
    const std::string null_id = client->next_request_id();
    std::optional<Result<records::json>> with_null;
    std::thread sender([&] {
        with_null = client->send_request({.jsonrpc = "2.0",
                                          .id = records::json(null_id),
                                          .method = "tools/list",
                                          .params = records::json(nullptr)});
    });
    // Logged once the line is written.
    const std::string sent =
        "debug|⏳ Waiting for response to request: " + null_id + " (shared-state)";
    EXPECT_TRUE(log.wait_for(sent)) << log.all();
    auto without = client->send_request({.jsonrpc = "2.0",
                                         .id = records::json(client->next_request_id()),
                                         .method = "tools/list",
                                         .params = {}});
    ASSERT_TRUE(without.ok()) << without.error().message;
    EXPECT_TRUE((*without)["tools"].is_array());
    EXPECT_EQ(client->pending_count(), 1u) << "the request with null params was answered";
    client->disconnect();
    sender.join();
    ASSERT_TRUE(with_null.has_value());
    ASSERT_FALSE(with_null->ok());
    EXPECT_EQ(with_null->error().message, "MCP client disconnected");
}

}  // namespace
}  // namespace velto::mcp
