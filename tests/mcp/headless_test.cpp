// The fourteen MCP commands end to end: velto-headless with velto-server as its tool server.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/peak_memory.hpp"

namespace velto::mcp {
namespace {

using namespace test;
using velto::test::HeadlessClient;
using json = nlohmann::json;

// velto-server processes (anywhere) whose command line holds `marker`.
std::vector<int> servers_with(const std::string& marker) {
    // Walks every numeric directory under /proc and keeps a pid when both "velto-server" and the
    // marker occur in its command line. Tests pass dir.path as the marker, so servers belonging to
    // other tests running at the same time are not counted.
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // atoi gives 0 for names that do not start with digits, such as "self" or "meminfo", which
        // drops everything that is not a process.
        int pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        // The kernel separates the arguments in cmdline with NUL bytes. find on a std::string
        // looks past them, so a marker in a later argument is still found.
        std::string cmdline = read_file(entry.path().string() + "/cmdline");
        std::string stat = read_file(entry.path().string() + "/stat");
        // The program name in stat stands in parentheses and may itself hold ")" or spaces, so the
        // state letter is found from the last one: in "12 (a) b) Z 1" close is 8 and the letter is
        // at 10.
        auto close = stat.rfind(')');
        // A zombie has already exited and only waits to be reaped by its parent, so it does not
        // count as a running server.
        bool zombie =
            close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        if (!zombie && cmdline.find("velto-server") != std::string::npos &&
            cmdline.find(marker) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Gives each test its own application process and its own temporary directory. The path of the
// record file lies in that directory and goes onto the server's command line, which is how
// servers_with(dir.path) recognises this test's servers.
class McpHeadlessTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use app without
    // checking it for null.
    void SetUp() override {
        auto started = HeadlessClient::start();
        ASSERT_TRUE(started.ok()) << started.error().message;
        app = std::move(*started);
    }
    // The application has to go first, since its servers are expected to end with it. Polling
    // gives them time to exit. The reset does nothing when a test has already dropped app.
    void TearDown() override {
        app.reset();
        EXPECT_TRUE(eventually([&] { return servers_with(dir.path).empty(); }))
            << "a velto-server outlived the application";
    }
    // Expects the command to succeed and returns its value. A failure is recorded without stopping
    // the test, because gtest's ASSERT macros need a function that returns void.
    json ok(std::string_view command, json args = json::object()) {
        auto answer = app->call(command, std::move(args));
        EXPECT_TRUE(answer.ok) << command << ": " << answer.error;
        return answer.value;
    }
    // The counterpart of ok: expects the command to fail and returns the error text, so the caller
    // can compare it word for word.
    std::string err(std::string_view command, json args = json::object()) {
        auto answer = app->call(command, std::move(args));
        EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
        return answer.error;
    }
    // Appends the record option after the test's own arguments, so each server started here
    // carries the directory that servers_with looks for.
    json connect(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--record", record});
        return ok("mcp_connect", {{"serverPath", server_program()}, {"serverArgs", args}});
    }
    // Must stay declared before record, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TempDir dir;
    std::string record = dir.file("received.txt");
    std::unique_ptr<HeadlessClient> app;
};

// Follows the status through three states: never connected, connected, and disconnected again.
TEST_F(McpHeadlessTest, StatusAfterEachCommand) {
    auto before = ok("mcp_get_status");
    EXPECT_EQ(before["connected"], false);
    EXPECT_EQ(before["ready"], false);
    EXPECT_EQ(before["available_tools"], json::array());
    EXPECT_EQ(before["tools_count"], 0);
    EXPECT_TRUE(before["server_path"].is_null());
    EXPECT_TRUE(before["current_operation"].is_null());
    EXPECT_TRUE(before["last_connected"].is_null());
    // Pins the number of keys, so a field added to or dropped from the status fails here even if
    // no other line checks it.
    EXPECT_EQ(before.size(), 9u);

    EXPECT_EQ(connect(),
              (json{{"message", "Connected to MCP server successfully"}, {"success", true}}));
    auto connected = ok("mcp_get_status");
    EXPECT_EQ(connected["connected"], true);
    EXPECT_EQ(connected["ready"], true);
    EXPECT_EQ(connected["tools_count"], 12);
    EXPECT_EQ(connected["available_tools"][0], "cad_PropertyOverview");
    EXPECT_EQ(connected["server_path"], server_program());
    EXPECT_EQ(connected["current_operation"], "Connected");
    // Asserted rather than expected, because get<std::string>() on the next line throws when the
    // value is null.
    ASSERT_TRUE(connected["last_connected"].is_string());
    EXPECT_TRUE(connected["last_connected"].get<std::string>().ends_with("+00:00"));
    EXPECT_TRUE(connected["tools_last_updated"].is_string());

    EXPECT_EQ(ok("mcp_disconnect"),
              (json{{"message", "Disconnected from MCP server"}, {"success", true}}));
    auto after = ok("mcp_get_status");
    EXPECT_EQ(after["connected"], false);
    EXPECT_EQ(after["tools_count"], 0);
    EXPECT_TRUE(after["server_path"].is_null());
    // Differs from the state before the first connect, where current_operation is null: a
    // disconnect empties the slot but leaves its own operation text.
    EXPECT_EQ(after["current_operation"], "Disconnected");
    EXPECT_TRUE(after["last_connected"].is_null()) << "an empty slot reports null";
    // Disconnecting twice is not an error. The second call also reports success, and only the
    // message tells that there was nothing to close.
    EXPECT_EQ(ok("mcp_disconnect"),
              (json{{"message", "No active connection to disconnect"}, {"success", true}}));
}

// Checks first that the tool commands refuse to run without a connection, then runs them against a
// real server and compares what that server recorded as received.
TEST_F(McpHeadlessTest, ToolCommandsSendTheseArguments) {
    EXPECT_EQ(err("mcp_get_tools"), "MCP client not connected");
    EXPECT_EQ(err("mcp_call_tool", {{"name", "echo"}, {"arguments", {{"message", "x"}}}}),
              "MCP client not connected");
    EXPECT_EQ(err("mcp_list_components"), "MCP client not connected");
    connect();
    auto tools = ok("mcp_get_tools");
    ASSERT_EQ(tools.size(), 12u);
    EXPECT_EQ(tools[0]["name"], "cad_PropertyOverview");
    EXPECT_TRUE(tools[0].contains("inputSchema"));
    EXPECT_TRUE(tools[0].contains("description"));

    auto echoed = ok("mcp_call_tool", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}});
    EXPECT_EQ(echoed["content"][0]["text"], "{\"echo\":\"hi\"}");
    auto components = ok("mcp_list_components");
    EXPECT_NE(components["content"][0]["text"].get<std::string>().find("Drive Roller"),
              std::string::npos);
    // The answers from here on are only checked for success. What the commands sent is compared
    // further down, from the server's record.
    ok("mcp_read_properties");
    ok("mcp_read_properties", {{"componentPath", "/cad/conveyor/Belt.SLDPRT"}});
    ok("mcp_open_file", {{"filePath", "/cad/conveyor/Belt.SLDPRT"}});
    // Both Excel exports name the same csv path, so the content check runs once, after the second
    // of them.
    std::string pdf = dir.file("d.pdf"), csv = dir.file("t.csv");
    ok("mcp_export_to_pdf", {{"filePath", "/cad/conveyor/Belt.SLDPRT"}, {"outputPath", pdf}});
    ok("mcp_export_to_excel", {{"templateType", "Constructor"}, {"outputPath", csv}});
    ok("mcp_export_to_excel",
       {{"templateType", "Custom"}, {"outputPath", csv}, {"customColumns", {"Material"}}});
    EXPECT_TRUE(read_file(pdf).starts_with("%PDF-"));
    EXPECT_TRUE(read_file(csv).find("Material") != std::string::npos);

    // The record also holds messages other than tool calls, such as the request for the tool list,
    // so only lines with tools/call are kept.
    auto calls = read_lines(record);
    std::vector<std::string> params;
    for (const auto& line : calls) {
        // The 9 added to this position below is the length of "params": with its quotes and colon.
        // The text kept runs to the end of the line, so each expected string ends with one more
        // brace, the one that closes the whole message.
        auto at = line.find("\"params\":");
        if (line.find("tools/call") != std::string::npos)
            params.push_back(line.substr(at + 9));
    }
    // Compared as text, so key order matters: nlohmann::json writes object keys alphabetically,
    // hence arguments before name. An optional argument that was not given must arrive as null and
    // not be left out, as with componentPath and customColumns. Comparing whole vectors also pins
    // the number and order of the calls.
    const std::vector<std::string> expected = {
        R"({"arguments":{"message":"hi"},"name":"echo"}})",
        R"({"arguments":{},"name":"ListComponents"}})",
        R"({"arguments":{"componentPath":null},"name":"ReadProperties"}})",
        R"({"arguments":{"componentPath":"/cad/conveyor/Belt.SLDPRT"},"name":"ReadProperties"}})",
        R"({"arguments":{"filePath":"/cad/conveyor/Belt.SLDPRT"},"name":"OpenFile"}})",
        R"({"arguments":{"filePath":"/cad/conveyor/Belt.SLDPRT","outputPath":")" + pdf +
            R"("},"name":"ExportToPDF"}})",
        R"({"arguments":{"customColumns":null,"outputPath":")" + csv +
            R"(","templateType":"Constructor"},"name":"ExportToExcel"}})",
        R"({"arguments":{"customColumns":["Material"],"outputPath":")" + csv +
            R"(","templateType":"Custom"},"name":"ExportToExcel"}})",
    };
    EXPECT_EQ(params, expected);
    ok("mcp_disconnect");
}

TEST_F(McpHeadlessTest, FailureTextsCarryTheCommandPrefix) {
    struct Case {
        const char* command;
        json args;
        std::string text;
    };
    // Only tools/call is made to fail, so the connect still succeeds. Each command then reaches
    // the server and gets the same cause back, which leaves the prefix as the only difference
    // between the texts.
    connect({"--error-on", "tools/call"});
    const std::string cause = "MCP Error: Simulated failure of tools/call";
    const Case cases[] = {
        {"mcp_call_tool", {{"name", "echo"}, {"arguments", nullptr}}, "Tool call failed: " + cause},
        {"mcp_list_components", json::object(), "Failed to list components: " + cause},
        {"mcp_read_properties", json::object(), "Failed to read properties: " + cause},
        {"mcp_open_file", {{"filePath", "/x"}}, "Failed to open file: " + cause},
        {"mcp_export_to_pdf",
         {{"filePath", "/x"}, {"outputPath", "/y"}},
         "Failed to export to PDF: " + cause},
        {"mcp_export_to_excel",
         {{"templateType", "Custom"}, {"outputPath", "/y"}},
         "Failed to export to Excel: " + cause},
    };
    // Uses err, which does not stop the test, so one wrong text does not hide the results of the
    // remaining commands.
    for (const auto& c : cases)
        EXPECT_EQ(err(c.command, c.args), c.text) << c.command;
    ok("mcp_disconnect");
}

// A server whose output never ends a line: the connect is answered once the line passes the
// bound, holding about that much, not after the request's time limit nor all the server wrote.
TEST_F(McpHeadlessTest, AServerLineAboveTheBoundEndsTheConnectAtOnce) {
    // Four times the bound, so an application that kept everything the server writes would exceed
    // the memory limit checked below, which is twice the bound plus 32 MiB. /dev/zero yields no
    // newline, so all of it is one line.
    constexpr std::uint64_t written = std::uint64_t{4} * max_server_line;
    // Created before the connect, so the memory the long line takes is measured against the idle
    // application.
    velto::test::PeakMemory memory(app->pid());
    // With sh -c, the argument after the script becomes $0, so dir.path does not change what head
    // does. The exec replaces the shell, so the process the application started is the one writing
    // the output.
    auto failed =
        err("mcp_connect",
            {{"serverPath", "/bin/sh"},
             {"serverArgs",
              {"-c", "exec head -c " + std::to_string(written) + " /dev/zero", dir.path}}});
    EXPECT_EQ(failed,
              "Failed to connect: MCP server output could not be read: a line is longer "
              "than " +
                  std::to_string(max_server_line) + " bytes");
#if !defined(__SANITIZE_ADDRESS__)
    // A growing buffer may hold twice its data. Under the address sanitizer every buffer it
    // left behind waits in the quarantine, so the peak there says little.
    EXPECT_LT(memory.above_idle(), 2 * max_server_line + (std::uint64_t{32} << 20));
#endif
    EXPECT_EQ(ok("mcp_get_status")["connected"], false);
    // The application goes on: the next server connects.
    connect();
    ok("mcp_disconnect");
}

// Tries two kinds of failure while a client is connected: a program that cannot be started at all,
// and one that starts but exits at once with code 3. Neither may disturb the existing connection.
TEST_F(McpHeadlessTest, FailedConnectKeepsTheConnectedClient) {
    connect();
    auto failed = err("mcp_connect", {{"serverPath", dir.file("no-such-server")}});
    EXPECT_EQ(failed,
              "Failed to connect: Failed to start server process: No such file or directory (os "
              "error 2)");
    // The application's start check lasts 500 ms; a shell exits within a few milliseconds of its
    // start, where a sanitizer-built server on a loaded machine may not.
    auto exited =
        err("mcp_connect", {{"serverPath", "/bin/sh"}, {"serverArgs", {"-c", "exit 3", dir.path}}});
    EXPECT_EQ(exited,
              "Failed to connect: Child process exited with status: ExitStatus(ExitStatus(3))");
    auto status = ok("mcp_get_status");
    EXPECT_EQ(status["connected"], true);
    // A real call shows that the old server still answers; the status alone would not prove it.
    EXPECT_EQ(ok("mcp_call_tool",
                 {{"name", "echo"}, {"arguments", {{"message", "still"}}}})["content"][0]["text"],
              "{\"echo\":\"still\"}");
    ok("mcp_disconnect");
}

TEST_F(McpHeadlessTest, ReplacedClientIsDisconnectedAndExitLeavesNoServer) {
    connect();
    auto first = servers_with(dir.path);
    ASSERT_EQ(first.size(), 1u);
    connect();
    // Both servers have the same arguments, so only the pid tells them apart. Waiting for exactly
    // one process with a new pid covers the time in which the old server is still ending.
    EXPECT_TRUE(eventually([&] {
        auto now = servers_with(dir.path);
        return now.size() == 1 && now[0] != first[0];
    })) << "the replaced server still runs";
    // The application ends without a disconnect: its server ends with it.
    auto finished = app->finish();
    EXPECT_TRUE(finished.ok());
    EXPECT_TRUE(eventually([&] { return servers_with(dir.path).empty(); }));
}

// A disconnect that arrives while a server is still starting wins: the connect that finishes
// after it stops its server instead of installing it. The stand-in server waits for a go file
// (created after the disconnect), so the order does not depend on timing.
TEST_F(McpHeadlessTest, AConnectThatFinishesAfterADisconnectStopsItsServer) {
    // Three files steer the order: the script creates started once it runs, the test then
    // disconnects, and only go lets the script turn into the server.
    const std::string script = dir.file("held-server.sh");
    const std::string started = dir.file("started");
    const std::string go = dir.file("go");
    {
        // The enclosing block closes the stream before the script is used. That flushes the text,
        // and Linux refuses to execute a file that is still open for writing. The final exec keeps
        // the pid, and "$@" hands the record option on to the server.
        std::ofstream out(script);
        out << "#!/bin/sh\n: > '" << started << "'\n"
            << "while [ ! -e '" << go << "' ]; do sleep 0.02; done\n"
            << "exec " << server_program() << " \"$@\"\n";
    }
    // A file created through ofstream has no execute permission, and without it the connect would
    // fail at the start.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // send returns without waiting for the answer, so the disconnect can be issued while this
    // connect is still pending. wait_answer collects the result later by its id.
    auto id =
        app->send("mcp_connect", {{"serverPath", script}, {"serverArgs", {"--record", record}}});
    // Proves that the connect has already launched the script. Without this wait the disconnect
    // could be handled before the connect had begun.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    // The slot is still empty at this point, so the message is the one for no connection, yet this
    // call must still make the pending connect fail.
    EXPECT_EQ(ok("mcp_disconnect")["message"], "No active connection to disconnect");
    { std::ofstream(go).put('\n'); }
    auto answer = app->wait_answer(id);
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error, "Failed to connect: disconnected while connecting");
    EXPECT_EQ(ok("mcp_get_status")["connected"], false);
    EXPECT_TRUE(eventually([&] { return servers_with(dir.path).empty(); }))
        << "the late server still runs";
}

// Whatever the tool server started ends with the application, on each way out: the end of
// input, and SIGTERM.
bool process_alive(int pid) {
    // Reads the state letter as servers_with does, but a stat text without ")" , such as an empty
    // one, counts as not alive. A zombie counts as ended too.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST_F(McpHeadlessTest, TheToolServersChildrenEndWithTheApplication) {
    for (const char* way : {"end of input", "SIGTERM"}) {
        SCOPED_TRACE(way);
        // The first pass uses the application from SetUp. The end of each pass drops it, so the
        // second pass has to start its own.
        if (!app) {
            auto started = HeadlessClient::start();
            ASSERT_TRUE(started.ok()) << started.error().message;
            app = std::move(*started);
        }
        // The first letter of the way gives child-e and child-S. With a separate file for each
        // pass, the wait below cannot be satisfied by the file left from the pass before.
        const std::string pid_file = dir.file(std::string("child-") + way[0]);
        ok("mcp_connect", {{"serverPath", VELTO_SERVER_WITH_CHILD},
                           {"serverArgs", {pid_file, server_program(), "--record", record}}});
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
        const int child = std::atoi(read_file(pid_file).c_str());
        ASSERT_GT(child, 0);
        // Without this check, a child that never ran would pass the final test for having ended.
        ASSERT_TRUE(process_alive(child));
        if (std::string_view(way) == "SIGTERM") {
            ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
            // Input stays open: closing it would race the signal for the way out.
            auto finished = app->wait_exit();
            ASSERT_TRUE(finished.ok());
            // No terminating signal and code 143, which is 128 + 15, mean that the application
            // handled SIGTERM and exited by itself instead of being killed by it.
            EXPECT_EQ(finished->signal, std::nullopt);
            EXPECT_EQ(finished->code, 128 + SIGTERM);
        } else {
            ASSERT_TRUE(app->finish().ok());
        }
        EXPECT_TRUE(eventually([&] { return !process_alive(child); }))
            << "the tool server's child " << child << " outlived the application";
        app.reset();
    }
}

// SIGKILL gives the server no chance to say goodbye, so the application has to notice the loss by
// itself.
TEST_F(McpHeadlessTest, ServerThatDiesShowsAsDisconnected) {
    connect();
    auto servers = servers_with(dir.path);
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers[0], SIGKILL);
    // Polled, because the application may need a moment after the kill to see that the server is
    // gone.
    EXPECT_TRUE(eventually([&] { return ok("mcp_get_status")["connected"] == false; }));
    auto status = ok("mcp_get_status");
    EXPECT_EQ(status["ready"], false);
    EXPECT_EQ(status["server_path"], server_program()) << "the client is still in the slot";
    // The dead client still fills the slot, so the error differs from the "MCP client not
    // connected" of an empty one. For the same reason the disconnect below reports a real
    // disconnect.
    EXPECT_EQ(err("mcp_call_tool", {{"name", "echo"}, {"arguments", {{"message", "x"}}}}),
              "Tool call failed: MCP client not initialized");
    EXPECT_EQ(ok("mcp_disconnect")["message"], "Disconnected from MCP server");
}

// No serverPath is given, so the application must find the program itself. The record option is
// still passed, which lets TearDown check that this server ends as well.
TEST_F(McpHeadlessTest, AutoConnectFindsTheServerBesideTheApplication) {
    auto answer = ok("mcp_connect_auto", {{"serverArgs", {"--record", record}}});
    EXPECT_EQ(answer,
              (json{{"message", "Connected to MCP server successfully using auto-discovery"},
                    {"success", true}}));
    EXPECT_EQ(ok("mcp_get_status")["connected"], true);
    ok("mcp_disconnect");
}

TEST_F(McpHeadlessTest, RegistryUserIdPromptAndVersion) {
    EXPECT_EQ(ok("get_system_prompt_version"), "V2");
    EXPECT_EQ(ok("set_tool_registry_user_id", {{"userId", "user-1"}}),
              (json{{"message", "User ID set in tool registry"}, {"success", true}}));
    // The log is read separately from the command's answer, so the line may show up a little later
    // than the answer does.
    EXPECT_TRUE(eventually([&] {
        return app->log_text().find("🔧 Set user ID in tool registry: user-1") != std::string::npos;
    }));
    // The prompt depends on the connection: it says "Not connected" now and must hold the server's
    // path once connected.
    auto prompt = ok("mcp_get_system_prompt");
    ASSERT_TRUE(prompt.is_string());
    EXPECT_NE(prompt.get<std::string>().find("Not connected"), std::string::npos);
    connect();
    EXPECT_NE(ok("mcp_get_system_prompt").get<std::string>().find(server_program()),
              std::string::npos);
    ok("mcp_disconnect");
}

TEST_F(McpHeadlessTest, CredentialsReachTheServerButNotTheLog) {
    // With every debug line on, the arguments and the wire lines are logged too.
    app.reset();
    // The log level is passed in the environment at start, so the application from SetUp cannot be
    // used and a new one is started.
    velto::test::HeadlessStartOptions options;
    options.environment = {{"VELTO_LOG", "debug"}};
    auto started = HeadlessClient::start(options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    app = std::move(*started);
    // Plants secrets in two places, the password field and an inline --password= argument. The
    // echo call further down also sends the first one as message text, so it crosses the wire in a
    // logged message.
    auto answer =
        app->call("mcp_connect", {{"serverPath", server_program()},
                                  {"serverArgs", {"--record", record, "--password=Inline-secret"}},
                                  {"username", "bob"},
                                  {"password", "Pw-secret-42"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    auto servers = servers_with(dir.path);
    ASSERT_EQ(servers.size(), 1u);
    std::string cmdline = read_file("/proc/" + std::to_string(servers[0]) + "/cmdline");
    // Built from pieces because a string literal with embedded NULs would be cut at the first one
    // when converted to std::string. The four arguments must stand next to each other in this
    // order.
    const std::string passed =
        std::string("--username") + '\0' + "bob" + '\0' + "--password" + '\0' + "Pw-secret-42";
    EXPECT_NE(cmdline.find(passed), std::string::npos);
    ok("mcp_call_tool", {{"name", "echo"}, {"arguments", {{"message", "Pw-secret-42"}}}});
    ok("mcp_disconnect");
    // Waits for a line logged at the end of the disconnect before reading the log. Otherwise the
    // checks for absent secrets could pass just because the lines had not arrived yet.
    ASSERT_TRUE(eventually([&] {
        return app->log_text().find("MCP client disconnected and unified state updated") !=
               std::string::npos;
    }));
    std::string log = app->log_text();
    // These two checks come first to show that the lines which could carry a secret were really
    // logged. Without them, an almost empty log would pass.
    EXPECT_NE(log.find("JSON-RPC message sent"), std::string::npos) << "debug lines are on";
    EXPECT_NE(log.find("Added authentication arguments to server command"), std::string::npos);
    EXPECT_EQ(log.find("Pw-secret-42"), std::string::npos) << log;
    EXPECT_EQ(log.find("Inline-secret"), std::string::npos) << log;
}

// A username without a password still connects, but neither the command line nor the log may show
// that credentials were added.
TEST_F(McpHeadlessTest, OnlyOneCredentialPassesNone) {
    auto answer = app->call("mcp_connect", {{"serverPath", server_program()},
                                            {"serverArgs", {"--record", record}},
                                            {"username", "bob"}});
    ASSERT_TRUE(answer.ok) << answer.error;
    auto servers = servers_with(dir.path);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(read_file("/proc/" + std::to_string(servers[0]) + "/cmdline").find("--username"),
              std::string::npos);
    ok("mcp_disconnect");
    // As in the test before, the log must be complete up to the disconnect before the absence of a
    // line means anything.
    ASSERT_TRUE(eventually([&] {
        return app->log_text().find("MCP client disconnected and unified state updated") !=
               std::string::npos;
    }));
    EXPECT_EQ(app->log_text().find("Added authentication arguments"), std::string::npos);
}

}  // namespace
}  // namespace velto::mcp
