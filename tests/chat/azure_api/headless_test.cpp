// The ten backend commands end to end: velto-headless as its own process, talking to the fake
// backend over loopback HTTP; and the fake backend's own executable form.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chat/azure_api/client.hpp"
#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "tests/fakes/connect_proxy/connect_proxy.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"
#include "tests/framework/gtk/temp_dir.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/test_pki.hpp"

namespace velto::azure {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::Reply;
using test::HeadlessClient;
using velto::test::hang_bound;

// Drives the headless program as a child process and checks its answers and events, and the
// requests the fake backend recorded. `start_against` passes the fake's address in the environment
// and gives null when the start fails, so callers test the pointer first. The child keeps its
// token between calls, which is why the tests set one before using commands that reach the
// backend. One test instead runs the fake backend's own executable, and the last puts TLS and a
// proxy between the two sides.
std::unique_ptr<HeadlessClient> start_against(const FakeBackend& fake) {
    auto started = HeadlessClient::start({.environment = {{"VELTO_API_URL", fake.base_url()}}});
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return started.ok() ? std::move(started).value() : nullptr;
}

TEST(AzureHeadless, TokenCommands) {
    FakeBackend fake;
    auto app = start_against(fake);
    ASSERT_TRUE(app);
    auto none = app->call("azure_api_get_auth_token");
    ASSERT_TRUE(none.ok) << none.error;
    // Having no token yet is a normal answer, null, and not an error.
    EXPECT_TRUE(none.value.is_null());

    auto usage = app->call("azure_api_get_usage_stats");
    ASSERT_FALSE(usage.ok);
    EXPECT_EQ(usage.error, "No authentication token stored. Please sign in first.");
    // The missing token is noticed before anything is sent, so the fake has seen no request.
    EXPECT_TRUE(fake.requests().empty());

    // `error` has three meanings: no value means the call must succeed, a text must match exactly,
    // and an empty text accepts any message that starts with the argument error for `token`.
    struct Case {
        test::json args;
        std::optional<std::string> error;
    };
    // The order matters: the one good token comes first and the three rejected ones after it, so
    // the check behind the loop can tell whether a rejected call changed the stored token.
    const std::vector<Case> cases = {
        {{{"token", "first"}}, std::nullopt},
        {{{"token", "x\ny"}},
         "Invalid authentication token: it contains a line break or NUL character and cannot be "
         "sent."},
        {test::json::object(),
         "invalid args `token` for command `azure_api_set_auth_token`: command "
         "azure_api_set_auth_token missing required key token"},
        {{{"token", nullptr}}, std::optional<std::string>("")},  // some argument error
    };
    for (const auto& c : cases) {
        auto answer = app->call("azure_api_set_auth_token", c.args);
        EXPECT_EQ(answer.ok, !c.error.has_value()) << c.args.dump();
        if (c.error && !c.error->empty()) {
            EXPECT_EQ(answer.error, *c.error);
        }
        if (c.error && c.error->empty()) {
            EXPECT_TRUE(answer.error.starts_with("invalid args `token`")) << answer.error;
        }
    }
    // Still the token of the first case: neither the line break, the missing key nor the null
    // replaced it.
    auto stored = app->call("azure_api_get_auth_token");
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.value, "first");
}

// The UI thread holds each call until its command has answered, so events and answer are all
// queued before any is written: the answer must come last by the queue's order alone.
TEST(AzureHeadless, TheListsLastProgressComesBeforeItsAnswer) {
    FakeBackend fake;
    fake.script(
        "GET /api/rag/documents",
        Reply{
            .body =
                R"({"documents":[{"id":7,"title":"T","totalChunks":1,"status":"ready","createdAt":"c"}]})"});
    // Started directly and not through `start_against`, because the child needs the extra
    // argument.
    auto started = HeadlessClient::start({.args = {"--hold-ui-until-answered"},
                                          .environment = {{"VELTO_API_URL", fake.base_url()}}});
    ASSERT_TRUE(started.ok()) << started.error().message;
    auto app = std::move(started).value();
    ASSERT_TRUE(app->call("azure_api_set_auth_token", {{"token", "tok"}}).ok);
    auto list = app->call("get_documents", {{"requestId", "L1"}});
    ASSERT_TRUE(list.ok) << list.error;
    EXPECT_EQ(list.value.at(0).at("id"), 7);
    const auto events = app->events();
    std::vector<test::json> before;
    // `events_before` counts the events that arrived ahead of the answer. The smaller of the two
    // numbers keeps the index inside the copy taken above.
    for (std::size_t i = 0; i < std::min(list.events_before, events.size()); ++i) {
        if (events[i].name == "rag-document-list-progress")
            before.push_back(events[i].payload["percent"]);
    }
    // Both steps must be in the part ahead of the answer. Had the answer overtaken the last event,
    // only 0 would be left here.
    EXPECT_EQ(before, (std::vector<test::json>{0, 100}));
}

TEST(AzureHeadless, EveryCommandAgainstTheFake) {
    FakeBackend fake;
    fake.script(
        "GET /api/rag/documents",
        Reply{
            .body =
                R"({"documents":[{"id":7,"title":"T","totalChunks":1,"status":"ready","createdAt":"c"}]})"});
    fake.script(
        "POST /api/search",
        Reply{.body = R"({"organic":[{"title":"t","link":"l","snippet":"s","position":1}]})"});
    // Scripted under the route's pattern, so the tool name `x y`, which arrives as `x%20y`, still
    // finds this reply.
    fake.script("POST /api/tools/{name}/execute", Reply{.body = R"({"z":[1,2.50],"a":"b"})"});
    fake.script(
        "GET /api/usage",
        Reply{
            .body =
                R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10})"});
    auto app = start_against(fake);
    ASSERT_TRUE(app);
    // Needed before the rest: every request checked at the end must carry this token.
    ASSERT_TRUE(app->call("azure_api_set_auth_token", {{"token", "tok"}}).ok);

    auto list = app->call("get_documents", {{"requestId", "L1"}});
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_TRUE(list.value.is_array());
    EXPECT_EQ(list.value.at(0).at("id"), 7);
    // A field the backend left out stays out of the answer here. The web search below differs: its
    // missing `answerBox` is answered as null.
    EXPECT_FALSE(list.value.at(0).contains("docType"));
    auto first = app->wait_event("rag-document-list-progress", hang_bound());
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["receivedBytes"], 0);
    // The caller's `requestId` comes back in the event, which ties the progress to the call that
    // caused it.
    EXPECT_EQ((*first)["requestId"], "L1");

    // The upload route has no script in this test, so the id 1 comes from the fake's default
    // reply. Eight base64 characters with one `=` stand for 5 bytes, the number the last progress
    // event must report.
    auto upload = app->call(
        "upload_document",
        {{"fileBytesBase64", "JVBERi0="}, {"metadata", {{"title", "T A"}}}, {"requestId", "U1"}});
    ASSERT_TRUE(upload.ok) << upload.error;
    EXPECT_EQ(upload.value.at("documentId"), 1);
    auto u0 = app->wait_event("rag-document-upload-progress", hang_bound());
    // The second wait must give the next event of that name, not the same one again: first 0
    // percent, then 100.
    auto u1 = app->wait_event("rag-document-upload-progress", hang_bound());
    ASSERT_TRUE(u0 && u1);
    EXPECT_EQ((*u0)["percent"], 0);
    EXPECT_EQ((*u1)["percent"], 100);
    EXPECT_EQ((*u1)["sentBytes"], 5);

    // An empty `value` means the call must fail. That is not the same as a JSON null, which is a
    // successful answer, as for `delete_document`.
    struct Case {
        const char* command;
        test::json args;
        std::optional<test::json> value;  // expected answer, or
        std::string error;                // expected error (prefix)
    };
    // Of these eleven calls four succeed, and only those may reach the backend. The rejected ones
    // probe the edges of the argument checks: 2147483648 is one more than a signed 32-bit integer
    // can hold, `"7"` is text and not a number, and 2.5 and -1 are no valid counts. For
    // `parameters` a missing key is an error, while an explicit null is accepted and sent on as
    // null.
    const std::vector<Case> cases = {
        {"upload_document",
         {{"fileBytesBase64", "JVBERi0"}, {"metadata", {{"title", "t"}}}},
         std::nullopt,
         "Failed to decode base64 file data: Invalid padding"},
        {"upload_document",
         {{"fileBytesBase64", "JVBERi0="}, {"metadata", {{"docType", "t"}}}},
         std::nullopt,
         "invalid args `metadata` for command `upload_document`"},
        {"delete_document", {{"documentId", 7}}, test::json(nullptr), ""},
        {"delete_document",
         {{"documentId", "7"}},
         std::nullopt,
         "invalid args `documentId` for command `delete_document`"},
        {"delete_document",
         {{"documentId", 2147483648LL}},
         std::nullopt,
         "invalid args `documentId`"},
        {"query_documents",
         {{"query", "q"}, {"documentIds", {1}}},
         test::json{{"answer", ""},
                    {"confidence", "high"},
                    {"sources", test::json::array()},
                    {"suggestedQuestions", test::json::array()}},
         ""},
        {"query_documents",
         {{"query", "q"}, {"maxResults", 2.5}},
         std::nullopt,
         "invalid args `maxResults`"},
        {"check_rag_health", test::json::object(), test::json(true), ""},
        {"search_web",
         {{"userId", "u"}, {"query", "q"}, {"numResults", -1}},
         std::nullopt,
         "invalid args `numResults`"},
        {"azure_api_execute_tool",
         {{"toolName", "x"}, {"action", "a"}},
         std::nullopt,
         "invalid args `parameters` for command `azure_api_execute_tool`: command "
         "azure_api_execute_tool missing required key parameters"},
        {"azure_api_execute_tool",
         {{"toolName", "x y"}, {"action", "a"}, {"parameters", nullptr}},
         test::json{{"a", "b"}, {"z", {1, 2.5}}},
         ""},
    };
    for (const auto& c : cases) {
        auto answer = app->call(c.command, c.args);
        if (c.value) {
            ASSERT_TRUE(answer.ok) << c.command << ": " << answer.error;
            EXPECT_EQ(answer.value, *c.value) << c.command;
        } else {
            ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump();
            // Errors are compared by their start only, so a case may leave out the details that
            // follow.
            EXPECT_TRUE(answer.error.starts_with(c.error)) << answer.error;
        }
    }

    // Kept out of the table because only single fields are checked here, not the whole answer.
    auto search = app->call("search_web", {{"userId", "u"}, {"query", "q"}, {"numResults", 3}});
    ASSERT_TRUE(search.ok) << search.error;
    EXPECT_EQ(search.value.at("organic").at(0).at("position"), 1);
    EXPECT_TRUE(search.value.at("answerBox").is_null());

    auto usage = app->call("azure_api_get_usage_stats");
    ASSERT_TRUE(usage.ok) << usage.error;
    // The script sends 10 without a fraction; the answer must still carry it as a floating-point
    // number.
    EXPECT_TRUE(usage.value.at("usagePercentage").is_number_float());
    EXPECT_EQ(usage.value.at("remainingTokens"), 90);

    // What the backend saw, in order.
    struct Seen {
        const char* method;
        const char* path;
        const char* query;
        const char* body;
    };
    // Eight requests: the list, the upload, the four successful calls of the table, the search and
    // the usage. A new successful call above needs its row here, at the place where it is made.
    const std::vector<Seen> seen = {
        {"GET", "/api/rag/documents", "", ""},
        {"POST", "/api/documents/upload", "title=T+A&", nullptr},
        {"DELETE", "/api/documents/7", "", ""},
        {"POST", "/api/rag/query", "", R"({"query":"q","documentIds":[1]})"},
        {"GET", "/api/rag/health", "", ""},
        {"POST", "/api/tools/x%20y/execute", "", R"({"action":"a","parameters":null})"},
        {"POST", "/api/search", "", R"({"query":"q","numResults":3})"},
        {"GET", "/api/usage", "", ""},
    };
    auto requests = fake.requests();
    // Must stop the test on a mismatch, as the loop uses one index for both lists. It also shows
    // that no rejected call sent a request.
    ASSERT_EQ(requests.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(requests[i].method, seen[i].method) << i;
        EXPECT_EQ(requests[i].path, seen[i].path) << i;
        // The added `&` closes the last parameter, so `title=T+A&` matches whether the title
        // stands alone or others follow, but a longer title such as `T+AB` does not.
        EXPECT_TRUE((requests[i].query + "&").starts_with(seen[i].query)) << requests[i].query;
        if (seen[i].body) {
            EXPECT_EQ(requests[i].body, seen[i].body) << i;
        }
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer tok") << i;
    }
    // The backend gets the decoded bytes, not the base64 text. The body goes out in chunks, so no
    // total length is announced for it.
    EXPECT_EQ(requests[1].body, "%PDF-");
    EXPECT_EQ(requests[1].header("Transfer-Encoding"), "chunked");

    // Console lines go to standard error: standard output carries protocol lines only.
    EXPECT_TRUE(app->stray_lines().empty());
    // Standard error is a pipe of its own, read on its own thread: the line may come later.
    EXPECT_TRUE(app->wait_log("[Azure API Client] Retrieved 1 documents\n"));
}

TEST(AzureFakeBackend, ExecutableServesItsScriptAndReportsRequests) {
    platform::ProcessOptions options{.program = VELTO_FAKE_BACKEND_BINARY, .args = {"-"}};
    auto started = platform::Process::start(options);
    ASSERT_TRUE(started.ok()) << started.error().message;
    auto process = std::move(started).value();
    auto input = process.take_stdin();
    ASSERT_TRUE(input);
    // The script has a line break inside, so the end of a line cannot mark its end; closing the
    // input after the write does that.
    ASSERT_TRUE(input
                    ->write_all(R"({"routes":{"GET /api/usage":{"status":418,"body":"teapot",
        "contentLength":false}}})")
                    .ok());
    input->close();
    // The child's standard output is read line by line: first the port it listens on, later a JSON
    // line for the request it served. Both reads have a time limit, so a silent child fails the
    // test and does not hang it.
    platform::LineReader out(*process.take_stdout(), test::max_child_line);
    auto port_line = out.read_line(hang_bound());
    ASSERT_TRUE(port_line.ok() && port_line.value());
    const std::string base = "http://127.0.0.1:" + *port_line.value();

    {
        // The block ends the client's life before the child's report is read and the child is
        // stopped.
        AzureApiClient client(base, HttpTimeouts{.request = hang_bound(), .connect = hang_bound()});
        client.set_console(Console{.out = [](std::string_view) {}, .err = [](std::string_view) {}});
        // A usage request needs a token; without one it would fail before reaching the child.
        ASSERT_TRUE(client.set_auth_token("t").ok());
        auto usage = client.get_usage_stats();
        ASSERT_FALSE(usage.ok());
        // The status from the script, 418, must come through in the client's message along with
        // its standard reason phrase.
        EXPECT_TRUE(usage.error().message.ends_with("(Status: 418 I'm a teapot)"));
    }

    auto request_line = out.read_line(hang_bound());
    ASSERT_TRUE(request_line.ok() && request_line.value());
    auto request = records::parse_json(*request_line.value());
    ASSERT_TRUE(request.ok());
    EXPECT_EQ((*request)["method"], "GET");
    EXPECT_EQ((*request)["path"], "/api/usage");
    ASSERT_TRUE(process.signal(SIGTERM).ok());
    auto status = process.wait_for(hang_bound());
    ASSERT_TRUE(status.ok() && status.value());
    // Success means that the child handled SIGTERM and exited with code 0; a process killed by the
    // signal would not count.
    EXPECT_TRUE(status.value()->success());
}

TEST(AzureHeadless, HttpsBackendBehindAProxy) {
    // The backend over HTTPS with a test authority, reached through a CONNECT proxy: the
    // proxy's "200 Connection established" must not stand for the backend's answer, and only
    // the trusted authority lets the turn through.
    test::TempDir folder;
    // The certificates and keys lie in `folder`, which is declared first and so outlives
    // everything that uses their paths.
    auto pki = test::make_test_pki(folder.path().string());
    ASSERT_TRUE(pki) << pki.error().message;
    // Given the certificate for localhost, the fake serves HTTPS. The port check catches a server
    // that did not come up before any case runs.
    FakeBackend fake(pki->localhost);
    ASSERT_GT(fake.port(), 0);
    // One proxy serves all the cases, so its list of targets keeps growing from case to case.
    fakes::ConnectProxy proxy;
    struct Case {
        const char* name;
        std::string ca_file;
        int status;
        std::string error;  // the page's text (prefix); empty: the turn succeeds
    };
    // The first two cases trust the right authority and differ in the backend's status, which
    // shows that the 401 is read from behind the proxy's own 200. The third has the same good
    // reply as the first and changes only the authority, so its failure can come from nothing but
    // the certificate check.
    const std::vector<Case> cases = {
        {"trusted, answered", pki->ca_file, 200, ""},
        {"trusted, 401", pki->ca_file, 401, "Authentication failed. Please sign in again."},
        {"unknown issuer", pki->other_ca_file, 200,
         "Failed to send streaming request: error sending request for url (" + fake.base_url() +
             "/api/chat): SSL certificate problem"},
    };
    for (const auto& c : cases) {
        Reply reply = c.status == 200 ? FakeBackend::default_reply("POST /api/chat")
                                      : Reply{.status = c.status, .body = R"({"error":"x"})"};
        fake.script("POST /api/chat", reply);
        // Each case needs a new process, as the authority is passed in the environment. The
        // entries without a value clear what the machine running the test may have set: a
        // `no_proxy` that covers localhost would bypass the proxy, and another certificate
        // variable could compete with `CURL_CA_BUNDLE`.
        auto started = HeadlessClient::start({.environment = {{"VELTO_API_URL", fake.base_url()},
                                                              {"https_proxy", proxy.url()},
                                                              {"HTTPS_PROXY", std::nullopt},
                                                              {"no_proxy", std::nullopt},
                                                              {"NO_PROXY", std::nullopt},
                                                              {"SSL_CERT_FILE", std::nullopt},
                                                              {"CURL_CA_BUNDLE", c.ca_file}}});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        ASSERT_TRUE(app->call("azure_api_set_auth_token", {{"token", "tok"}}).ok);
        // Counted just before the turn, since the list still holds the tunnels of earlier cases.
        const std::size_t tunnels = proxy.targets().size();
        auto answer = app->call("chat_send_message", {{"message", "hi"}});
        // Exactly one new tunnel, also for the unknown issuer: the certificate is checked only
        // once the tunnel stands, and the failed turn must not open a second one.
        EXPECT_EQ(proxy.targets().size(), tunnels + 1) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(answer.ok) << c.name << ": " << answer.error;
            // The text comes from the fake's default chat reply, so the whole stream made it
            // through the tunnel.
            EXPECT_EQ(answer.value["content"], "Hello") << c.name;
        } else {
            ASSERT_FALSE(answer.ok) << c.name;
            EXPECT_TRUE(answer.error.starts_with(c.error)) << c.name << ": " << answer.error;
        }
    }
    // The proxy is asked for the host by name, the same name the certificate was made for.
    EXPECT_EQ(proxy.targets().front(), "localhost:" + std::to_string(fake.port()));
}

}  // namespace
}  // namespace velto::azure
