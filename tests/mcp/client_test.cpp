/*
 * Runs the client against real child processes and checks what it sends, returns and logs from
 * connect through tool calls to disconnect. Switches given to the server provoke one behaviour at
 * a time, and a record file shows the lines that reached it. The time limits carry much of the
 * meaning: a short one where the time-out is the expected end, a long one where something else has
 * to end the wait first. After each test the fixture checks that no server process remains, so a
 * client must take its process down with it.
 */
#include <unistd.h>

// The tool server client against real processes: the stand-in velto-server with its switches.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "records/json.hpp"
#include "support.hpp"

namespace velto::mcp {
namespace {

using namespace test;

struct Connected {
    std::shared_ptr<McpClient> client;
    std::string record;
};

// Creates the client without starting anything; the process begins with connect(). Tests that need
// another program call McpClient::create themselves.
std::shared_ptr<McpClient> make(std::vector<std::string> args,
                                ClientTimings timings = quick_timings()) {
    return McpClient::create(server_program(), std::move(args), timings);
}

class McpClientTest : public ::testing::Test {
protected:
    // Runs after the test body, whose clients are gone by then. It polls because a process may
    // take a moment to disappear.
    void TearDown() override {
        // Whatever a test did, no server of ours is left running.
        EXPECT_TRUE(eventually([] { return live_children("velto-server").empty(); }))
            << "a velto-server outlived its test";
    }
    // A member and not a local, so the folder is still there while TearDown waits for servers that
    // may be writing their record.
    TempDir dir;
};

// Pins the wire format down to the order of the keys, so a change in how requests are written
// shows up here. The record is read after the disconnect, when the session is over.
TEST_F(McpClientTest, HandshakeAndCallAreTheseExactLines) {
    std::string record = dir.file("received.txt");
    auto client = make({"--record", record});
    ASSERT_TRUE(client->connect().ok());
    EXPECT_TRUE(client->is_connected());
    EXPECT_TRUE(client->is_ready());
    auto result = client->call_tool("echo", records::json{{"message", "hi \"there\""}});
    ASSERT_TRUE(result.ok()) << result.error().message;
    // The tool's text is itself JSON, so the quotes of the message are escaped twice: once in that
    // text and once more in the answer around it.
    EXPECT_EQ(records::dump_json(*result),
              R"({"content":[{"text":"{\"echo\":\"hi \\\"there\\\"\"}","type":"text"}]})");
    client->disconnect();

    // The notification has no id and uses up no number, so tools/list is req_2. A request without
    // parameters leaves "params" out altogether.
    const std::vector<std::string> expected = {
        R"({"jsonrpc":"2.0","id":"req_1","method":"initialize","params":{"capabilities":{"llm":{"supportsChat":true,"supportsToolChaining":true},"prompts":{},"resources":{},"tools":{}},"clientInfo":{"name":"Harnu MCP Client - Velto","version":"1.0.0"},"protocolVersion":"2024-11-05"}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":"req_2","method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":"req_3","method":"tools/call","params":{"arguments":{"message":"hi \"there\""},"name":"echo"}})",
    };
    EXPECT_EQ(read_lines(record), expected);
    auto tools = client->get_tools();
    ASSERT_EQ(tools.size(), 12u) << "the tool list survives disconnect";
    EXPECT_EQ(tools.front().name, "cad_PropertyOverview");
    EXPECT_FALSE(client->is_connected());
}

// Each row makes one step of connect() fail and fixes the text a user would see. The rows share no
// client, and each carries the time limits that fit its failure.
TEST_F(McpClientTest, ConnectFailureTexts) {
    // Where the expected failure is a time-out, nothing has to arrive before it, so a short
    // time-out cannot be beaten by a slow machine; everything else gets the slow machine's time.
    // A request that is never answered after one that must be ("tools/list never answered")
    // can only wait out the long time-out.
    ClientTimings short_timeout = quick_timings();
    short_timeout.request_timeout = 400ms;
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string text;
        ClientTimings timings;
    };
    // The rows follow the handshake: starting the process, initialize, then tools/list. With
    // numeric ids the answer does arrive, but it does not match the text id of the request, so the
    // result is the same time-out as with a silent server.
    const Case cases[] = {
        {"no such program",
         dir.file("missing-server"),
         {},
         "Failed to start server process: No such file or directory (os error 2)",
         quick_timings()},
        {"exits at once",
         server_program(),
         {"--exit-early", "1"},
         "Child process exited with status: ExitStatus(ExitStatus(1))",
         exit_seen_timings()},
        {"exits at once with 7",
         server_program(),
         {"--exit-early", "7"},
         "Child process exited with status: ExitStatus(ExitStatus(7))",
         exit_seen_timings()},
        {"never answers",
         server_program(),
         {"--silent"},
         "Request timeout for initialize",
         short_timeout},
        {"initialize refused",
         server_program(),
         {"--error-on", "initialize"},
         "MCP Error: Simulated failure of initialize",
         quick_timings()},
        {"tools/list refused",
         server_program(),
         {"--error-on", "tools/list"},
         "MCP Error: Simulated failure of tools/list",
         quick_timings()},
        {"tools/list never answered",
         server_program(),
         {"--silent-on", "tools/list"},
         "Request timeout for tools/list",
         quick_timings()},
        // The answer comes a minute after the request: long after the time-out, whatever the load.
        {"answers too late",
         server_program(),
         {"--late-ms", "60000"},
         "Request timeout for initialize",
         short_timeout},
        {"numeric ids only",
         server_program(),
         {"--numeric-ids"},
         "Request timeout for initialize",
         short_timeout},
        {"output closed after initialize",
         server_program(),
         {"--close-stdout-after", "1"},
         "MCP server closed the connection",
         quick_timings()},
    };
    // The client is still alive during these checks, so the cleaning up must be done by the failed
    // connect() and cannot be left to the destructor.
    for (const auto& c : cases) {
        auto client = McpClient::create(c.program, c.args, c.timings);
        auto connected = client->connect();
        ASSERT_FALSE(connected.ok()) << c.name;
        EXPECT_EQ(connected.error().message, c.text) << c.name;
        EXPECT_FALSE(client->is_connected()) << c.name;
        EXPECT_FALSE(client->server_pid()) << c.name;
        // Asked once, without polling: the process must be gone by the time connect() returns.
        EXPECT_TRUE(live_children("velto-server").empty()) << c.name << ": server left running";
    }
}

// A ".py" server runs under python3 (Debian has no plain "python"); without one, the error
// names the interpreter. A stand-in python3 on PATH hands over to velto-server.
TEST_F(McpClientTest, PythonServersRunUnderPython3) {
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    {
        // The block closes the file before it is run; Linux refuses to execute a file that is
        // still open for writing.
        std::ofstream script(bin + "/python3");
        // shift drops the path of server.py, which does not exist and is never opened. exec puts
        // velto-server in the place of the shell, so no extra process stands between it and the
        // client.
        script << "#!/bin/sh\nshift\nexec " << server_program() << " \"$@\"\n";
    }
    // A newly written file has no execute permission, and without it the lookup on PATH would pass
    // the script over.
    std::filesystem::permissions(bin + "/python3", std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // Copied into a string, because the pointer from getenv need not stay valid once setenv
    // changes the variable.
    const std::string saved = old ? old : "";
    ::setenv("PATH", bin.c_str(), 1);
    auto client = McpClient::create(dir.file("server.py"), {}, quick_timings());
    auto connected = client->connect();
    client->disconnect();
    // A folder with nothing in it as the whole PATH makes the interpreter impossible to find,
    // whatever the machine has installed.
    const std::string empty = dir.file("empty");
    std::filesystem::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    auto missing = McpClient::create(dir.file("server.py"), {}, quick_timings())->connect();
    ::setenv("PATH", saved.c_str(), 1);
    // Checked only now, with PATH back in place: an ASSERT that failed earlier would return from
    // the test and leave the changed PATH to the tests after it.
    EXPECT_TRUE(connected.ok()) << (connected.ok() ? "" : connected.error().message);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "Failed to start server process: the interpreter python3 was not found: "
              "No such file or directory (os error 2)");
}

TEST_F(McpClientTest, FailedStartLogsTheImmediateExit) {
    // Made before the client, so that nothing logged during the start is missed.
    LogCapture log;
    auto client = make({"--exit-early", "1"}, exit_seen_timings());
    ASSERT_FALSE(client->connect().ok());
    EXPECT_TRUE(
        log.has("error|Child process exited immediately with status: ExitStatus(ExitStatus(1))"));
    // The same client can connect later (with a server that works).
    auto again = make({});
    // The failed client is still in scope here, so its failure must not stand in the way of
    // another client's start.
    ASSERT_TRUE(again->connect().ok());
    again->disconnect();
}

// Request numbers belong to the client and not to the connection: the first connect uses req_1 and
// req_2, the second goes on with req_3 and req_4.
TEST_F(McpClientTest, SecondConnectIsANoOpAndReconnectContinuesIds) {
    LogCapture log;
    std::string record = dir.file("received.txt");
    auto client = make({"--record", record});
    ASSERT_TRUE(client->connect().ok());
    auto pid = client->server_pid();
    ASSERT_TRUE(client->connect().ok());
    EXPECT_TRUE(log.has("info|Already connected to MCP server"));
    // A replaced process would show as a different pid.
    EXPECT_EQ(client->server_pid(), pid) << "no second process";
    client->disconnect();
    ASSERT_TRUE(client->connect().ok());
    client->disconnect();
    auto lines = read_lines(record);
    // Two handshakes of three lines each: initialize, the notification and tools/list. The
    // repeated connect adds none. lines[3] is therefore the second initialize and lines[5] the
    // second tools/list.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[3].find(R"("id":"req_3","method":"initialize")"), std::string::npos)
        << lines[3];
    EXPECT_NE(lines[5].find(R"("id":"req_4","method":"tools/list")"), std::string::npos)
        << lines[5];
}

// Covers the refusals that are decided before anything is written to a server. call_tool and
// send_request give different texts on the same unconnected client, since call_tool asks first
// whether the handshake was done.
TEST_F(McpClientTest, NotConnectedAndNotInitialized) {
    auto client = make({});
    auto call = client->call_tool("echo", records::json::object());
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().message, "MCP client not initialized");
    auto sent = client->send_request(
        {.jsonrpc = "2.0", .id = records::json("req_9"), .method = "ping", .params = {}});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message, "MCP client not connected");
    // A refused request must not remain in the table of waiting ones, where no answer would ever
    // remove it.
    EXPECT_EQ(client->pending_count(), 0u);
    ASSERT_TRUE(client->connect().ok());
    // Connected this time, so the missing id is the only reason left. Without an id an answer
    // could not be matched to its request.
    auto no_id = client->send_request({.jsonrpc = "2.0", .id = {}, .method = "ping", .params = {}});
    ASSERT_FALSE(no_id.ok());
    EXPECT_EQ(no_id.error().message, "Request must have an ID");
    client->disconnect();
}

TEST_F(McpClientTest, CallTimesOutAndForgetsTheRequest) {
    // The handshake's answers must come within the same time-out, so it is the long one.
    LogCapture log;
    auto client = make({"--silent-on", "tools/call"});
    ASSERT_TRUE(client->connect().ok());
    // The handshake has succeeded and the server is silent on tools/call alone, so the time-out
    // belongs to this request.
    auto call = client->call_tool("echo", records::json{{"message", "x"}});
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().message, "Request timeout for tools/call");
    EXPECT_TRUE(log.has("error|⏰ Request timeout for: tools/call"));
    // The waiting entry is removed along with the time-out and does not pile up.
    EXPECT_EQ(client->pending_count(), 0u);
    client->disconnect();
}

// Two limits could end the unanswered call. The cleanup runs every 50 ms and fails requests older
// than 200 ms, so it should act after roughly 200 to 250 ms, long before the request's own
// time-out.
TEST_F(McpClientTest, CleanupFailsStaleRequests) {
    LogCapture log;
    ClientTimings timings = quick_timings();
    timings.request_timeout = hang_bound(120s);
    timings.cleanup_period = 50ms;
    timings.stale_after = 200ms;
    auto client = make({"--silent-on", "tools/call"}, timings);
    ASSERT_TRUE(client->connect().ok());
    auto before = std::chrono::steady_clock::now();
    auto call = client->call_tool("echo", records::json{{"message", "x"}});
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().message, "Request timed out during cleanup");
    // Together with the text this proves that the cleanup ended the call: the ordinary time-out
    // could not have come in less than half its time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, timings.request_timeout / 2);
    EXPECT_TRUE(log.has("warning|🧹 Cleaned up 1 stale requests (older than 200ms)"));
    client->disconnect();
    // The cleanup task notices the disconnect in its own time, so the line may come after
    // disconnect() has returned.
    EXPECT_TRUE(log.wait_for("debug|🧹 Cleanup task stopping - client disconnected"));
}

// The call blocks, so it runs in a second thread while this one disconnects. The long time-out
// makes sure that only the disconnect can end it early.
TEST_F(McpClientTest, DisconnectFailsWaitingRequestsAtOnce) {
    ClientTimings timings = quick_timings();
    timings.request_timeout = hang_bound(120s);
    auto client = make({"--silent-on", "tools/call"}, timings);
    ASSERT_TRUE(client->connect().ok());
    // Empty until the call returns. The thread writes it and this thread reads it only after the
    // join, so it needs no lock.
    std::optional<Result<records::json>> outcome;
    std::thread caller([&] {
        outcome = client->call_tool("echo", records::json{{"message", "x"}});
    });
    // Without this wait the disconnect could come before the request is registered, and the call
    // would fail for another reason.
    ASSERT_TRUE(eventually([&] { return client->pending_count() == 1; }));
    auto before = std::chrono::steady_clock::now();
    client->disconnect();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, timings.request_timeout / 2);
    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_EQ(outcome->error().message, "MCP client disconnected");
}

// SIGKILL gives the server no chance to answer or say goodbye, so the client has to learn of its
// death from the closed pipe.
TEST_F(McpClientTest, DeadServerFailsPendingRequestsAndReportsDisconnected) {
    ClientTimings timings = quick_timings();
    timings.request_timeout = 60s;
    auto client = make({"--silent-on", "tools/call"}, timings);
    ASSERT_TRUE(client->connect().ok());
    std::optional<Result<records::json>> outcome;
    std::thread caller([&] {
        outcome = client->call_tool("echo", records::json{{"message", "x"}});
    });
    ASSERT_TRUE(eventually([&] { return client->pending_count() == 1; }));
    ::kill(*client->server_pid(), SIGKILL);
    // Returns once the call has failed, which must come from the closed output, as the request's
    // own time-out is a full minute.
    caller.join();
    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_EQ(outcome->error().message, "MCP server closed the connection");
    EXPECT_FALSE(client->is_connected());
    EXPECT_FALSE(client->is_ready());
    // After the loss the client refuses calls with the same text as one that was never connected,
    // instead of writing to a dead process.
    auto later = client->call_tool("echo", records::json::object());
    ASSERT_FALSE(later.ok());
    EXPECT_EQ(later.error().message, "MCP client not initialized");
}

TEST_F(McpClientTest, ServerThatStopsReadingHitsTheWriteDeadline) {
    ClientTimings timings = quick_timings();
    // This limit covers the writing only. The request time-out, which covers the wait for an
    // answer, stays at its usual value.
    timings.write_timeout = 300ms;
    // initialize, the notification and tools/list are read; then nothing.
    auto client = make({"--stop-reading-after", "3"}, timings);
    ASSERT_TRUE(client->connect().ok());
    // 4 << 20 is 4194304 bytes, 4 MiB. Once the pipe is full and nobody reads, the rest of the
    // line cannot be written, and the write deadline has to end the call.
    std::string big(4 << 20, 'x');  // more than any pipe holds
    auto before = std::chrono::steady_clock::now();
    auto call = client->call_tool("echo", records::json{{"message", big}});
    ASSERT_FALSE(call.ok());
    // 110 is the number of ETIMEDOUT on Linux. The text differs from "Request timeout for", which
    // tells the two limits apart.
    EXPECT_EQ(call.error().message, "Write timed out (os error 110)");
    EXPECT_LT(std::chrono::steady_clock::now() - before, hang_bound());
    EXPECT_FALSE(client->is_connected()) << "a half-written line ends the connection";
    client->disconnect();
}

// The server adds output that answers no request. Two calls are made in each case: the extras must
// disturb neither the first answer nor be taken for the second.
TEST_F(McpClientTest, MisbehavingButUsableServers) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected_log;
    };
    const Case cases[] = {
        {"notifications", {"--notify"}, "info|📨 Server notification: notifications/message"},
        // The second copy may or may not find its entry still there; either way nothing mixes.
        {"duplicated answers", {"--duplicate"}, ""},
        {"plain stdout lines",
         {"--plain-stdout"},
         "debug|📟 Server output: velto-server: working on request req_3"},
        {"requests of its own",
         {"--server-request"},
         "warning|📨 Server sent request roots/list; answering Method not found"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The cases share one folder, so each gets a record named after it; otherwise the lines of
        // an earlier case could satisfy a later check.
        std::string record = dir.file(std::string(c.name) + ".txt");
        auto args = c.args;
        args.insert(args.end(), {"--record", record});
        auto client = make(args);
        ASSERT_TRUE(client->connect().ok()) << c.name;
        auto result = client->call_tool("echo", records::json{{"message", "m"}});
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        EXPECT_EQ(records::dump_json(*result),
                  R"({"content":[{"text":"{\"echo\":\"m\"}","type":"text"}]})")
            << c.name;
        // An empty text means that the case has no log line that can be relied on.
        if (!c.expected_log.empty()) {
            EXPECT_TRUE(log.wait_for(c.expected_log)) << c.name << "\n" << log.all();
        }
        // A different message than before, so a leftover answer to the first call would be
        // noticed.
        auto second = client->call_tool("echo", records::json{{"message", "n"}});
        ASSERT_TRUE(second.ok()) << c.name;
        EXPECT_EQ((*second)["content"][0]["text"], "{\"echo\":\"n\"}") << c.name;
        EXPECT_TRUE(eventually([&] { return client->pending_count() == 0; })) << c.name;
        // Converted to a string so that the contents are compared and not two pointers.
        if (std::string(c.name) == "requests of its own") {
            // The refusal is written to the server's input, where the record picks it up; this may
            // happen after the tool answers, so the file is read again until the line appears.
            // -32601 is the JSON-RPC code for an unknown method, and the id is the server's own.
            EXPECT_TRUE(eventually([&] {
                for (const auto& line : read_lines(record))
                    if (line ==
                        R"({"jsonrpc":"2.0","id":"srv_1","error":{"code":-32601,"message":"Method not found: roots/list"}})")
                        return true;
                return false;
            })) << "the server's request was not refused on the wire";
        }
        client->disconnect();
    }
}

TEST_F(McpClientTest, NumericIdIsNoAnswer) {
    // The numeric answer is read and refused; the initialize request keeps waiting (its
    // time-out is the long one) until the disconnect ends it.
    LogCapture log;
    auto client = make({"--numeric-ids"});
    std::optional<Result<void>> connected;
    // connect() does not return while the answer is being refused, so it needs its own thread, and
    // the disconnect comes from this one.
    std::thread connecting([&] { connected = client->connect(); });
    EXPECT_TRUE(log.wait_for("error|❌ Response ID is not a string: 1")) << log.all();
    // Checked while connect() is still waiting. A client that took the number 1 for "req_1" would
    // have no entry left here.
    EXPECT_EQ(client->pending_count(), 1u) << "the numeric answer must not answer req_1";
    client->disconnect();
    connecting.join();
    ASSERT_TRUE(connected.has_value());
    // Ending the connection from outside must make the waiting connect() fail, not report success.
    EXPECT_FALSE(connected->ok());
}

// The server spreads one JSON table over several content parts. The client must pass on all three,
// in order; joining them is left to the caller, as done here.
TEST_F(McpClientTest, SplitContentPartsAreHandedOnWhole) {
    auto client = make({"--split-content"});
    ASSERT_TRUE(client->connect().ok());
    auto result =
        client->call_tool("cad_PropertyOverview",
                          records::json{{"templateType", "Constructor"}, {"topLevelOnly", true}});
    ASSERT_TRUE(result.ok());
    const auto& parts = (*result)["content"];
    ASSERT_EQ(parts.size(), 3u);
    std::string text;
    for (const auto& part : parts)
        text += part["text"].get<std::string>();
    // Parses only if no part was lost, repeated or moved.
    auto table = records::parse_json(text);
    ASSERT_TRUE(table.ok()) << text;
    EXPECT_EQ((*table)["headers"][0], "FilePath");
    EXPECT_EQ((*table)["rows"].size(), 4u) << "four top-level components";
    client->disconnect();
}

// The switch affects tools/call alone, so the handshake goes through. The server's message is
// handed on with the prefix "MCP Error: ".
TEST_F(McpClientTest, ServerErrorAnswerIsMcpError) {
    auto client = make({"--error-on", "tools/call"});
    ASSERT_TRUE(client->connect().ok());
    auto call = client->call_tool("OpenFile", records::json{{"filePath", "/x"}});
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().message, "MCP Error: Simulated failure of tools/call");
    client->disconnect();
}

// connect() must succeed with each of these lists: an entry that cannot be read is left out and
// does not spoil the connection.
TEST_F(McpClientTest, OddToolListsLoadWhatReads) {
    struct Case {
        const char* name;
        std::string result;
        std::vector<std::string> names;
    };
    // B is dropped because it has no schema, and 42 because it is no tool. In the array form name,
    // description and schema go by position, and there a null schema is accepted; D is dropped for
    // its null description.
    const Case cases[] = {
        {"one good, one without schema",
         R"({"tools":[{"name":"A","description":"d","inputSchema":{}},{"name":"B","description":"d"}]})",
         {"A"}},
        {"empty result keeps the list", R"({})", {}},
        {"not an array", R"({"tools":5})", {}},
        {"array form and junk",
         R"({"tools":[["C","d",null],42,{"name":"D","description":null,"inputSchema":{}}]})",
         {"C"}},
    };
    // Each client is new, so the list that an empty result "keeps" is the empty one it started
    // with.
    for (const auto& c : cases) {
        auto client = make({"--tools-result", c.result});
        ASSERT_TRUE(client->connect().ok()) << c.name;
        std::vector<std::string> names;
        for (const auto& tool : client->get_tools())
            names.push_back(tool.name);
        EXPECT_EQ(names, c.names) << c.name;
        client->disconnect();
    }
}

// Sixteen calls share one connection, and their answers may come in any order. Each message is its
// thread's number, so an answer handed to the wrong caller shows at once.
TEST_F(McpClientTest, ConcurrentCallsGetDistinctIdsAndTheirOwnAnswers) {
    auto client = make({});
    ASSERT_TRUE(client->connect().ok());
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not move and each thread writes to its
    // own element without a lock.
    std::vector<std::string> answers(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            // i is captured by value, since the loop has moved on by the time the thread runs.
            auto r = client->call_tool("echo", records::json{{"message", std::to_string(i)}});
            // On failure the error text takes the place of the answer, so the comparison below
            // prints the reason.
            answers[i] = r ? (*r)["content"][0]["text"].get<std::string>() : r.error().message;
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(answers[i], "{\"echo\":\"" + std::to_string(i) + "\"}");
    client->disconnect();
}

TEST_F(McpClientTest, ExportToolsWriteRealFiles) {
    auto client = make({});
    ASSERT_TRUE(client->connect().ok());
    std::string pdf = dir.file("drawing.pdf"), csv = dir.file("table.csv");
    auto exported = client->call_tool(
        "ExportToPDF",
        records::json{{"filePath", "/cad/conveyor/Belt.SLDPRT"}, {"outputPath", pdf}});
    ASSERT_TRUE(exported.ok());
    auto table = client->call_tool("ExportToExcel", records::json{{"templateType", "Constructor"},
                                                                  {"outputPath", csv},
                                                                  {"customColumns", nullptr}});
    ASSERT_TRUE(table.ok());
    client->disconnect();
    std::string bytes = read_file(pdf);
    // Ends the test on a mismatch, as the offsets below mean nothing in a file that is no PDF.
    ASSERT_TRUE(bytes.starts_with("%PDF-1.4\n"));
    EXPECT_TRUE(bytes.ends_with("%%EOF\n"));
    // The cross-reference offset points at the xref table.
    auto startxref = bytes.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // "startxref\n" has 10 characters, so the number begins right behind it. stoul stops at the
    // first character that is no digit and ignores the end marker.
    auto offset = std::stoul(bytes.substr(startxref + 10));
    EXPECT_EQ(bytes.substr(offset, 4), "xref");
    auto rows = read_lines(csv);
    ASSERT_EQ(rows.size(), 10u);  // header and nine components
    // The first three bytes are the UTF-8 byte order mark. They stand in a literal of their own
    // because the F of "FilePath" is a hex digit and would be read as part of \xBF. The \r remains
    // because the rows end in \r\n and are split at \n.
    EXPECT_EQ(rows[0],
              "\xEF\xBB\xBF"
              "FilePath,ParentAssemblyPath,PartName,Quantity,Document "
              "Type,Number,Description,Material,Weight,Revision,Designer\r");
    // In CSV a quote inside a quoted field is doubled, so this is the description PVC belt 300 mm
    // "food grade".
    EXPECT_NE(read_file(csv).find("\"PVC belt 300 mm \"\"food grade\"\"\""), std::string::npos);
}

TEST_F(McpClientTest, CancelSignalFileStopsThePropertyOverview) {
    // The server reads its temporary folder from TMPDIR, which the process layer sets to our
    // private folder inside it: the signals land where the page's $TEMP writes them.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    // The delay of 200 ms per row keeps the overview running long enough for the signal to arrive
    // in the middle of it.
    auto client = make({"--row-delay-ms", "200"});
    // TMPDIR is needed only while the process starts, because a child keeps the environment it was
    // given. It is removed before the ASSERT, so a failed start does not leave it set.
    auto connected = client->connect();
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(connected.ok());
    // The path must match what the server derives from its TMPDIR, including the user's number.
    const std::string signals =
        tmp.path + "/velto-" + std::to_string(::geteuid()) + "/harnumcp-signals";
    std::filesystem::create_directories(signals);
    // The "r1" in the name is the requestId of the call below; it ties the signal to that one
    // request.
    std::string signal = signals + "/harnumcp-cancel-r1.signal";
    std::optional<Result<records::json>> outcome;
    std::thread caller([&] {
        outcome = client->call_tool("cad_PropertyOverview",
                                    records::json{{"templateType", "Custom"}, {"requestId", "r1"}});
    });
    // Waits until the request is registered, so that the signal meets a call under way.
    ASSERT_TRUE(eventually([&] { return client->pending_count() == 1; }));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the join.
    std::ofstream(signal) << "cancel";
    caller.join();
    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_EQ(outcome->error().message, "MCP Error: Operation cancelled");
    EXPECT_FALSE(std::filesystem::exists(signal)) << "the signal is consumed";
    client->disconnect();
}

// The level is taken from the line itself, in different spellings: [ERROR], [warn], [INF], or a
// word behind a time. A line without one is logged as info.
TEST_F(McpClientTest, ServerDiagnosticsAreLoggedAtTheirLevels) {
    LogCapture log;
    auto client = make({"--stderr-table"});
    ASSERT_TRUE(client->connect().ok());
    // These lines come over stderr, apart from the answers on stdout, so they may arrive after
    // connect() has returned.
    EXPECT_TRUE(log.wait_for("error|🚨 Server: [ERROR] table error line"));
    EXPECT_TRUE(log.wait_for("warning|⚠️  Server: [warn] table warn line"));
    EXPECT_TRUE(log.wait_for("info|📟 Server: [INF] table info line"));
    EXPECT_TRUE(log.wait_for("debug|🔍 Server: [12:00:01 debug] table debug line"));
    EXPECT_TRUE(log.wait_for("info|📟 Server: no level on this line"));
    client->disconnect();
}

TEST_F(McpClientTest, PasswordNeverReachesTheLog) {
    LogCapture log;
    // Gives the password in both command-line forms, as an argument of its own and after "=".
    auto client =
        make({"--username", "bob", "--password", "Hunter2-secret", "--password=Other-secret"});
    ASSERT_TRUE(client->connect().ok());
    // Puts secrets in three kinds of places: the known password as an ordinary message, a field
    // called password, and a nested argument list in both forms.
    auto call = client->call_tool(
        "echo",
        records::json{{"message", "Hunter2-secret"},
                      {"password", "Third-secret"},
                      {"args", {"--password", "Fourth-secret", "--password=Fifth-secret"}}});
    ASSERT_TRUE(call.ok());
    EXPECT_NE((*call)["content"][0]["text"].get<std::string>().find("Hunter2-secret"),
              std::string::npos)
        << "masking is for the log only, never for the data";
    client->disconnect();
    // Read after the disconnect, so it covers everything logged from the start of the process to
    // its end.
    std::string all = log.all();
    for (const char* secret :
         {"Hunter2-secret", "Other-secret", "Third-secret", "Fourth-secret", "Fifth-secret"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    // Shows that the command line was logged, with the user name intact. Without this, the checks
    // above would also pass if nothing had been logged.
    EXPECT_NE(all.find(R"(["--username", "bob", "--password", "***", "--password=***"])"),
              std::string::npos);
}

}  // namespace
}  // namespace velto::mcp
