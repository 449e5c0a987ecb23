// End to end through velto-headless: the five commands as the page calls them, and the code
// exchange against the fake token endpoint. Runs in a network namespace of its own, so the
// application's fixed port 8080 is free and the configured authority's host is the fake on 443.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <thread>

#include "support.hpp"
#include "tests/fakes/fake_token_endpoint/fake_token_endpoint.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::auth_server {
namespace {

using namespace testing;
using fakes::FakeTokenEndpoint;
using fakes::TokenReply;
using test::hang_bound;
using test::HeadlessClient;
using test::json;

// Starts one application process and returns null if that fails, after recording the failure.
// ASSERT_ macros work only in functions that return void, so this uses EXPECT_TRUE and callers
// have to assert the pointer before they use it.
std::unique_ptr<HeadlessClient> start_app(std::vector<platform::EnvOverride> environment = {},
                                          std::optional<unsigned long> open_files_limit = {}) {
    auto started = HeadlessClient::start(
        {.environment = std::move(environment), .open_files_limit = open_files_limit});
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return started.ok() ? std::move(started).value() : nullptr;
}

// The fake under the configured authority's host, with the namespace's certificate.
struct AuthorityEndpoint : FakeTokenEndpoint {
    AuthorityEndpoint()
        : FakeTokenEndpoint(netns_pki("server.pem"), netns_pki("server.key"), 443) {}
};

// The text the page receives. The log has a line of its own for the same refusal, so the two are
// checked separately.
const std::string refused =
    "Token exchange refused: the authority is not this application's sign-in authority";

// The values are picked for what form encoding must change: "/", "+" and "=" in the code, blanks
// and "://" in the scope. `extra` is a key the command does not know and must leave out of the
// form. Since every element is a pair that starts with a string, the JSON library builds an object
// and not an array.
json exchange_args(const std::string& authority = std::string(k_authority)) {
    return {{"authority", authority},
            {"clientId", "6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90"},
            {"code", "0.AXcode/with+signs=="},
            {"redirectUri", "http://localhost:8080/callback"},
            {"scope", "openid offline_access api://velto/chat.read"},
            {"codeVerifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"},
            {"extra", "ignored"}};
}

TEST(AuthHeadless, TheFiveCommandsAsThePageCallsThem) {
    auto app = start_app();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->call("is_auth_server_running").value, false);
    EXPECT_EQ(app->call("get_auth_callback_url").value, "http://localhost:8080/callback");
    auto started = app->call("start_auth_server");
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(started.value, "http://localhost:8080/callback");
    EXPECT_EQ(app->call("is_auth_server_running").value, true);

    // The code in this address is a marker; the end of the test searches the log for it.
    auto page = roundtrip("GET /callback?code=secret-code HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(parse(*page).status, 200);
    // The page carries the configured sign-in scheme.
    EXPECT_NE(page->find("'msal6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90://auth' + query + hash"),
              std::string::npos);
    auto health = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(health);
    EXPECT_EQ(parse(*health).body, R"({"service":"oauth-callback-server","status":"ok"})");

    // Both starts at once while running: no second listener.
    auto one = app->send("start_auth_server");
    auto two = app->send("start_auth_server");
    EXPECT_EQ(app->wait_answer(one).value, "http://localhost:8080/callback");
    EXPECT_EQ(app->wait_answer(two).value, "http://localhost:8080/callback");

    auto stopped = app->call("stop_auth_server");
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_TRUE(stopped.value.is_null());
    EXPECT_EQ(app->call("is_auth_server_running").value, false);
    EXPECT_FALSE(roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n"));

    // The log is read only after the process has ended, so no line can still be on its way.
    ASSERT_TRUE(app->finish().ok());
    auto log = app->log_text();
    // The lines are looked for one by one, so their order and whatever else is logged do not
    // matter.
    for (std::string_view line :
         {"Starting OAuth callback server on port 8080", "Auth server bound to 127.0.0.1:8080",
          "OAuth callback server started successfully on port 8080", "OAuth callback endpoint hit",
          "Auth server is already running on port 8080", "Stopping OAuth callback server...",
          "Shutdown signal sent to auth server", "Auth server stopped successfully"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The log records that the callback was hit, but the query of the request must stay out of it.
    EXPECT_EQ(log.find("secret-code"), std::string::npos);
}

// Ending the process while the callback server runs: each way out ends it, and the next launch
// of the same user gets the port and the instance (it does not hand itself over to a stuck one).
TEST(AuthHeadless, EveryWayOutEndsWhileTheServerRuns) {
    enum class Way { end_of_input, sigterm };
    for (Way way : {Way::end_of_input, Way::sigterm}) {
        const char* name = way == Way::end_of_input ? "end of input" : "SIGTERM";
        auto first = start_app();
        ASSERT_TRUE(first) << name;
        ASSERT_TRUE(first->call("start_auth_server").ok) << name;
        ASSERT_TRUE(roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n")) << name;

        const auto began = std::chrono::steady_clock::now();
        // Starts as a failure so that the variable has a value before one of the two branches sets
        // it.
        Result<platform::ExitStatus> ended = fail("not ended");
        if (way == Way::end_of_input) {
            ended = first->finish();
        } else {
            // Here the input stays open, so the signal alone has to end the process; finish() in
            // the other branch ends it through its input.
            ASSERT_EQ(::kill(first->pid(), SIGTERM), 0) << name;
            ended = first->wait_exit();
        }
        ASSERT_TRUE(ended.ok()) << name << ": the process did not end: " << first->log_text();
        std::cout << name << ": ended after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - began)
                         .count()
                  << " ms\n";
        EXPECT_FALSE(roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n")) << name;

        // The new process gets the same world, and with it the same instance folder, as the first.
        // A first process that still held the instance or the port would make this launch or its
        // start_auth_server fail.
        auto next = HeadlessClient::start({.world = first->world()});
        ASSERT_TRUE(next.ok()) << name << ": " << next.error().message;
        auto answer = (*next)->call("start_auth_server");
        EXPECT_TRUE(answer.ok) << name << ": " << answer.error;
        EXPECT_TRUE(roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n")) << name;
        // Ending this process also frees port 8080 for the second round of the loop.
        EXPECT_TRUE((*next)->finish().ok()) << name << ": the next launch did not end";
    }
}

TEST(AuthHeadless, TheExchangeSendsTheExactFormAndAnswersEveryJsonType) {
    AuthorityEndpoint fake;
    // Without port 443 the application could not reach the fake under the configured address, so
    // the test stops here with a clear cause.
    ASSERT_EQ(fake.port(), 443);
    auto app = start_app();
    ASSERT_TRUE(app);
    // The whole body is compared, so the order of the fields counts too. A blank becomes "+",
    // while a real "+" becomes %2B: "0.AXcode/with+signs==" is sent as
    // "0.AXcode%2Fwith%2Bsigns%3D%3D". The unknown key `extra` must not appear.
    const std::string form =
        "client_id=6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90"
        "&scope=openid+offline_access+api%3A%2F%2Fvelto%2Fchat.read"
        "&code=0.AXcode%2Fwith%2Bsigns%3D%3D"
        "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"
        "&grant_type=authorization_code"
        "&code_verifier=dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    struct Case {
        int status;
        std::string body;
        json answer;
    };
    // 200, 201 and 299 all count as success. The body may be any JSON value, including a bare
    // number, text or null, and white space before or after it is accepted.
    const std::vector<Case> cases = {
        {200, R"({"access_token":"a","expires_in":3600,"id_token":"i","token_type":"Bearer"})",
         json{{"access_token", "a"},
              {"expires_in", 3600},
              {"id_token", "i"},
              {"token_type", "Bearer"}}},
        {200, R"([1,"two",null])", json::array({1, "two", nullptr})},
        {201, "42", 42},
        {200, R"("text")", "text"},
        {299, "null \r\n\t", nullptr},
        {200, " {\"a\":[]}\n", json{{"a", json::array()}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The reply has to be set before the call, since the endpoint may get the request as soon
        // as the call is sent.
        fake.script(TokenReply{.status = c.status, .body = c.body});
        auto answer = app->call("exchange_auth_code", exchange_args());
        ASSERT_TRUE(answer.ok) << c.body << ": " << answer.error;
        EXPECT_EQ(answer.value, c.answer) << c.body;
    }
    auto requests = fake.requests();
    // One request for each case: the exchange does not send a code twice.
    ASSERT_EQ(requests.size(), cases.size());
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, authority_path() + "/oauth2/v2.0/token");
        EXPECT_EQ(request.body, form);
        EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        // The application has no client secret to present; the code verifier in the form shows
        // that the sender is the one who began the sign-in.
        EXPECT_FALSE(request.header("Authorization"));
    }
    // Empty texts are sent as empty fields.
    fake.script(TokenReply{});
    // The authority keeps its value, because an empty one would be refused before anything is
    // sent.
    json args = exchange_args();
    for (const char* key : {"clientId", "code", "redirectUri", "scope", "codeVerifier"})
        args[key] = "";
    ASSERT_TRUE(app->call("exchange_auth_code", args).ok);
    requests = fake.requests();
    // An empty value keeps its name and "=", so the endpoint can tell an empty field from an
    // absent one. grant_type is not taken from the arguments and stays filled.
    EXPECT_EQ(requests.back().body,
              "client_id=&scope=&code=&redirect_uri=&grant_type=authorization_code&code_verifier=");
}

TEST(AuthHeadless, TheExchangeFailuresCarryTheirPrefixes) {
    AuthorityEndpoint fake;
    auto app = start_app();
    ASSERT_TRUE(app);
    const std::string error_body =
        R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})";
    // `error` is what the page receives and `log_line` what the log must contain. For a refused
    // code the page gets only the endpoint's body, while the log adds the status and its reason
    // phrase.
    struct Case {
        int status;
        std::string body;
        std::string error;
        std::string log_line;
    };
    // A 300 is a failure even with valid JSON as its body. An empty body leaves the bare prefix as
    // the error. Parse errors carry a position: in "{} x" the stray x is the fourth character,
    // hence column 4, while an empty body fails at column 0.
    const std::vector<Case> cases = {
        {400, error_body, "Token exchange failed: " + error_body,
         "Token exchange failed with status 400 Bad Request: " + error_body},
        {500, "upstream broke", "Token exchange failed: upstream broke",
         "Token exchange failed with status 500 Internal Server Error: upstream broke"},
        {300, "{}", "Token exchange failed: {}",
         "Token exchange failed with status 300 Multiple Choices: {}"},
        {401, "", "Token exchange failed: ", "Token exchange response status: 401 Unauthorized"},
        {200, "access_token=abc&token_type=bearer",
         "Failed to parse token response: expected value at line 1 column 1",
         "Failed to parse token response: expected value at line 1 column 1"},
        {200, "", "Failed to parse token response: EOF while parsing a value at line 1 column 0",
         "Failed to parse token response: EOF while parsing a value at line 1 column 0"},
        {200, "{} x", "Failed to parse token response: trailing characters at line 1 column 4",
         "Failed to parse token response: trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        fake.script(TokenReply{.status = c.status, .body = c.body});
        auto answer = app->call("exchange_auth_code", exchange_args());
        ASSERT_FALSE(answer.ok) << c.body;
        EXPECT_EQ(answer.error, c.error);
        // The log is waited for, since the answer can reach the test before the log line does.
        EXPECT_TRUE(app->wait_log(c.log_line)) << c.log_line;
    }
    EXPECT_EQ(fake.requests().size(), cases.size());
}

// The page names the authority; a code is redeemed only at the one the application was built
// with, so a page made to name another cannot send the code and its verifier elsewhere.
TEST(AuthHeadless, AnotherAuthorityIsRefusedBeforeAnyTraffic) {
    // Two endpoints listen, the configured one and another on loopback, so a request that slipped
    // through to either would be recorded.
    AuthorityEndpoint fake;
    FakeTokenEndpoint loopback;
    auto app = start_app();
    ASSERT_TRUE(app);
    const std::string configured(k_authority);
    std::string upper = configured;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The authority is compared as exact text, so spellings that lead to the same server are
    // refused too, such as a trailing slash, capitals or an added "#". substr(5) drops "https",
    // which leaves "://" and the rest to go behind "http". The last entry has the configured
    // address only as a path below another host, which a search for it inside the text would
    // accept.
    for (const std::string& authority :
         {configured + "/", configured + "/v2.0", "http" + configured.substr(5), upper,
          configured.substr(0, configured.rfind('/')), configured + "?x=1", configured + "#",
          std::string(""), loopback.authority(), fake.authority(),
          std::string("https://evil.example.com/") + configured}) {
        auto answer = app->call("exchange_auth_code", exchange_args(authority));
        ASSERT_FALSE(answer.ok) << authority;
        EXPECT_EQ(answer.error, refused) << authority;
    }
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(loopback.requests().empty());
    ASSERT_TRUE(app->finish().ok());
    EXPECT_NE(app->log_text().find(
                  "Token exchange refused for an authority other than the configured one"),
              std::string::npos);
    // The configured one still goes through.
    auto app2 = start_app();
    ASSERT_TRUE(app2);
    EXPECT_TRUE(app2->call("exchange_auth_code", exchange_args()).ok);
    // The fake lived through both runs, so a count of one also confirms that the eleven refused
    // calls sent it nothing.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(AuthHeadless, AStalledEndpointRunsIntoTheTimeOut) {
    AuthorityEndpoint fake;
    auto app = start_app();
    ASSERT_TRUE(app);
    // The endpoint takes the request but holds its answer back until release() is called.
    fake.script(TokenReply{.stall = true});
    // Both waits on the test's side are two minutes, so that the application's own time limit runs
    // out first and its error, not the test client's, is the answer seen.
    auto id =
        app->send("exchange_auth_code", exchange_args(), {.timeout = std::chrono::minutes(2)});
    auto answer = app->wait_answer(id, std::chrono::minutes(2));
    // Released before the assertions, because a failed one returns at once and would leave the
    // endpoint stalled.
    fake.release();
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(
        answer.error.starts_with("Failed to send token request: error sending request for url"))
        << answer.error;
    EXPECT_NE(answer.error.find("timed out"), std::string::npos) << answer.error;
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(AuthHeadless, ATraceLevelRunLogsNoCodeVerifierOrToken) {
    AuthorityEndpoint fake;
    auto app = start_app({{"VELTO_LOG", "trace"}});
    ASSERT_TRUE(app);
    json args = exchange_args();
    // Each confidential value has a text of its own that occurs nowhere else, so a hit in the log
    // tells which one got out.
    args["code"] = "CODE-5f2a9";
    args["codeVerifier"] = "VERIFIER-8c1d7";
    fake.script(TokenReply{
        .body =
            R"({"access_token":"ACCESS-3e8b","id_token":"ID-77aa","refresh_token":"REFRESH-19fe"})"});
    ASSERT_TRUE(app->call("exchange_auth_code", args).ok);
    // This body is not JSON, which leads through the parse failure. Its message may give the
    // position of the error but must not quote the body, which holds the access token.
    fake.script(TokenReply{.status = 200, .body = "access_token=ACCESS-3e8b"});
    ASSERT_FALSE(app->call("exchange_auth_code", args).ok);
    // A sign-in link reaching the running application is redacted too.
    ASSERT_TRUE(app->call("start_auth_server").ok);
    // The callback carries the same code marker, so the one search at the end covers the server's
    // request logging as well.
    ASSERT_TRUE(
        roundtrip("GET /callback?code=CODE-5f2a9#state=s HTTP/1.1\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(app->call("stop_auth_server").ok);
    auto finished = app->finish();
    ASSERT_TRUE(finished.ok());
    const std::string log = app->log_text();
    // These two lines show that the exchange was logged at all; without them an empty log would
    // pass the search for secrets.
    EXPECT_NE(log.find("Token exchange successful"), std::string::npos);
    EXPECT_NE(log.find("Scope: openid offline_access api://velto/chat.read"), std::string::npos);
    for (std::string_view secret :
         {"CODE-5f2a9", "VERIFIER-8c1d7", "ACCESS-3e8b", "ID-77aa", "REFRESH-19fe"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(fake.requests().size(), 2u);
}

// Local clients that connect, send nothing and connect again whenever the application's server
// ends their connection, with the limits the application runs with: the callback a browser
// makes meanwhile is answered.
TEST(AuthHeadless, TheCallbackGetsThroughIdleClientsThatComeBack) {
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test, so under the address sanitizer the code below is compiled
    // but not run.
    GTEST_SKIP() << "runs in the release build: a flood of loopback clients, whose fault is in "
                    "which connection the server lets go";
#endif
    constexpr std::size_t k_callbacks = 20;
    auto app = start_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->call("start_auth_server").ok);
    // As many as the server holds at once, and more.
    for (std::size_t count : {32u, 40u}) {
        // The empty text makes the clients connect without sending anything. `clients` is declared
        // before `flood`, which uses it from another thread, so it is destroyed after it.
        ReconnectingClients clients(count, "", 1'000'000);
        InBackground flood(clients, hang_bound());
        // Every place is taken once the server has ended one of them to make room or to bound
        // a silent peer's wait.
        const auto until = std::chrono::steady_clock::now() + hang_bound();
        // Both conditions are needed: enough connects to fill the places, and at least one
        // connection ended by the server. Before that a callback might simply find a free place
        // and prove nothing.
        while ((clients.connects() < count || clients.ended_by_server() == 0) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(clients.ended_by_server(), 0u) << count << ": the server ended no connection";

        std::size_t answered = 0;
        for (std::size_t i = 0; i < k_callbacks; ++i) {
            auto page =
                roundtrip("GET /callback?code=genuine HTTP/1.1\r\nConnection: close\r\n\r\n");
            // An unanswered callback counts as zero instead of failing the test at once. The &&
            // chain looks into the page only if there is one, and the page must hold the sign-in
            // scheme, so an answer of another kind does not count.
            answered +=
                page && parse(*page).status == 200 &&
                page->find("msal6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90://auth") != std::string::npos;
        }
        std::cout << count << " clients that come back: " << answered << " of " << k_callbacks
                  << " callbacks answered after " << clients.connects() << " connects\n";
        // If the flood had ended early, the later callbacks would have met an idle server and the
        // count would mean little.
        EXPECT_TRUE(flood.running()) << count << ": the flood ended before the callbacks did";
        // Nine in ten, written without fractions: 18 of 20 gives 180 >= 180 and passes, 17 gives
        // 170 and fails. A few losses are allowed because a callback competes with the clients for
        // a place.
        EXPECT_GE(answered * 10, k_callbacks * 9) << count;
    }
    ASSERT_TRUE(app->call("stop_auth_server").ok);
    ASSERT_TRUE(app->finish().ok());
}

// Raises this process's soft limit on descriptors to its hard one (and a root's hard one to
// `wanted`); whether `wanted` can now be open.
bool raise_own_descriptor_limit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Only root may raise a hard limit, so others keep theirs. With a hard limit of 1024 and 1256
    // wanted, root ends up with 1256, while another user gets 1024 and the function returns false.
    if (limit.rlim_max < wanted && ::geteuid() == 0)
        limit.rlim_max = wanted;
    limit.rlim_cur = limit.rlim_max;
    // Setting the limit can succeed and still be too little, so the value reached is compared with
    // the wanted one as well.
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// A thousand local clients that pipeline callback requests and never read the answers, against
// an application that may open only 64 descriptors: the server closes them all within its
// limits, and neither the callback nor the page's file commands are starved meanwhile.
TEST(AuthHeadless, ClientsThatNeverReadCannotTakeTheApplicationsDescriptors) {
    constexpr std::size_t k_clients = 1000;
    // Each client takes one descriptor in this process; the 256 on top are for everything else the
    // test opens, which makes 1256.
    ASSERT_TRUE(raise_own_descriptor_limit(k_clients + 256))
        << "this test holds " << k_clients << " connections at once";
    auto app = start_app({}, 64);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->call("start_auth_server").ok);

    constexpr int temp_dir = 12;
    int written = 0;
    // Writing a file and listing a folder each need a free descriptor in the application, so these
    // commands fail if connections have taken them all. The number in the name grows with each
    // call, so a file left by an earlier call cannot pass for the new one.
    const auto file_commands_answer = [&] {
        const std::string name = "held-" + std::to_string(++written) + ".txt";
        auto write = app->call(
            "plugin:fs|write_text_file",
            {{"path", name}, {"data", "still here"}, {"options", {{"baseDir", temp_dir}}}});
        EXPECT_TRUE(write.ok) << write.error;
        auto listed =
            app->call("plugin:fs|read_dir", {{"path", ""}, {"options", {{"baseDir", temp_dir}}}});
        EXPECT_TRUE(listed.ok) << listed.error;
        bool found = false;
        for (const auto& entry : listed.value)
            found = found || entry.value("name", "") == name;
        EXPECT_TRUE(found) << listed.value.dump();
        return write.ok && listed.ok && found;
    };

    // Counts the entries in the application's /proc folder. The test process does the listing, so
    // the descriptor it uses for that is not among those counted.
    const auto open_descriptors = [&] {
        const auto folder = std::filesystem::path("/proc") / std::to_string(app->pid()) / "fd";
        return std::distance(std::filesystem::directory_iterator(folder),
                             std::filesystem::directory_iterator());
    };
    const auto before = open_descriptors();
    NonReadingClients clients(k_clients, "GET /callback HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
    // The kernel completes a connection before the application accepts it, so a thousand clients
    // can be connected to a server that could never hold that many descriptors.
    ASSERT_EQ(clients.count(), k_clients) << clients.failed() << " could not connect";
    // Both counts are only printed. They change from moment to moment as the server accepts and
    // closes, so no fixed number could be expected.
    const auto during = open_descriptors();
    EXPECT_TRUE(file_commands_answer()) << "while the clients are connected";
    std::cout << "the application held " << before << " descriptors before the clients came and "
              << during << " while they were connected\n";
    // The clients never read and do not leave by themselves, so the wait ends only when the server
    // has closed every connection or the bound has passed.
    ASSERT_TRUE(clients.wait_all_ended(hang_bound(std::chrono::seconds(60))))
        << clients.open() << " of " << k_clients << " connection(s) still open";
    EXPECT_EQ(clients.failed(), 0u);
    // Together with the zero failures this shows that each connection was closed by the server and
    // none was lost to an error.
    EXPECT_EQ(clients.ended_by_server(), k_clients);

    // Shows that the server still accepts connections after the flood and did not end its own
    // listening along with the clients.
    auto page =
        roundtrip("GET /callback?code=after-the-flood HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(page);
    EXPECT_EQ(parse(*page).status, 200);
    EXPECT_TRUE(file_commands_answer()) << "after the clients have gone";
    ASSERT_TRUE(app->call("stop_auth_server").ok);
    ASSERT_TRUE(app->finish().ok());
    // This is the system's message for a process at its descriptor limit. Its absence means that
    // the server stayed below 64, and did not merely recover after reaching it.
    EXPECT_EQ(app->log_text().find("Too many open files"), std::string::npos);
}

}  // namespace
}  // namespace velto::auth_server
