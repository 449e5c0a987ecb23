// The five commands in this process on the headless back end: start, stop, status and URL with
// their log lines and state rules, the serving task that died, concurrent calls, and the
// exchange's argument errors and its address rules. Runs in a network namespace of its own
// (port 8080; the configured authority's host is the fake token endpoint on 443).

#include "auth_server/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "auth_server/auth_server_state.hpp"
#include "auth_server/exchange.hpp"
#include "support.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/fakes/fake_token_endpoint/fake_token_endpoint.hpp"

namespace velto::auth_server {
namespace {

using namespace testing;
using app::testing::json_of;
using app::testing::RunningApp;

constexpr std::string_view k_url = "http://localhost:8080/callback";

// Returns a step that puts a shared state with the given port under the application's management.
// The port is captured by value because the step runs after this function has returned.
fw::SetupStep with_state(std::uint16_t port = k_port) {
    return [port](const fw::AppHandle& app) -> Result<void> {
        auto state = std::make_shared<SharedAuthServerState>();
        state->lock()->port = port;
        app.manage(state);
        return {};
    };
}

// `log` is declared after `app` and so built after it: what the application logs while it starts
// is not captured. The first test can therefore expect exact line lists without clearing the log
// first.
struct AuthApp : ::testing::Test {
    RunningApp app{{auth_server_commands()}, with_state()};
    LogCapture log;

    // A command that fails gives a string beginning with "ERROR: " instead of throwing, so tests
    // compare failures with call() just as they compare results.
    fw::json call(const std::string& name, fw::json args = fw::json::object()) {
        return json_of(app.call(name, std::move(args)));
    }
    // False both when nothing answers and when the status is not 200. "Connection: close" makes
    // the server end the connection after its answer, so the round trip need not wait for a
    // further request.
    bool health_answers() {
        auto answer = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
        return answer && parse(*answer).status == 200;
    }
    // Runs after a failed assertion too, and frees port 8080 for the next test. Stopping when
    // nothing runs is allowed, so tests need not track whether they left the server up.
    void TearDown() override { call("stop_auth_server"); }
};

TEST_F(AuthApp, StartStatusStopAndStartAgain) {
    EXPECT_EQ(call("is_auth_server_running"), false);
    // The URL comes from the port in the state, so it is the same before a start, while running
    // and after a stop.
    EXPECT_EQ(call("get_auth_callback_url"), k_url);
    EXPECT_FALSE(health_answers());

    EXPECT_EQ(call("start_auth_server"), k_url);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info|Starting OAuth callback server on port 8080",
                               "info|Auth server bound to 127.0.0.1:8080",
                               "info|OAuth callback server started successfully on port 8080"}));
    EXPECT_EQ(call("is_auth_server_running"), true);
    EXPECT_TRUE(health_answers());

    log.clear();
    EXPECT_EQ(call("start_auth_server"), k_url);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"info|Auth server is already running on port 8080"});
    EXPECT_EQ(call("is_auth_server_running"), true);

    log.clear();
    EXPECT_EQ(call("stop_auth_server"), nullptr);
    // The signal's receipt is logged by the serving thread: it may come before or after the
    // command's own line about sending it.
    auto stopping = log.lines();
    // The size is asserted, not just expected, because the checks below index into the list.
    ASSERT_EQ(stopping.size(), 4u) << ::testing::PrintToString(stopping);
    EXPECT_EQ(stopping.front(), "info|Stopping OAuth callback server...");
    EXPECT_THAT((std::vector<std::string>{stopping[1], stopping[2]}),
                ::testing::UnorderedElementsAre("info|Shutdown signal sent to auth server",
                                                "info|Auth server shutdown signal received"));
    EXPECT_EQ(stopping.back(), "info|Auth server stopped successfully");
    EXPECT_EQ(call("is_auth_server_running"), false);
    EXPECT_EQ(call("get_auth_callback_url"), k_url);
    EXPECT_FALSE(health_answers());

    log.clear();
    EXPECT_EQ(call("stop_auth_server"), nullptr);
    // A second stop succeeds as well, but finds no server to signal, so the lines about the signal
    // and the finished stop are absent.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info|Stopping OAuth callback server..."});

    EXPECT_EQ(call("start_auth_server"), k_url);
    EXPECT_TRUE(health_answers());
}

TEST_F(AuthApp, PortTakenFailsAndAStartAfterItsReleaseSucceeds) {
    // The port is held once without and once with port sharing asked for on the other socket. The
    // start has to fail in both cases, since sharing would split the callbacks between two
    // listeners.
    for (bool reuse_port : {false, true}) {
        log.clear();
        // The socket lives for one round of the loop, so the port is free again before the next
        // round and before the start that must succeed.
        Socket other = listen_on("127.0.0.1", k_port, reuse_port);
        ASSERT_TRUE(other.valid());
        EXPECT_EQ(call("start_auth_server"),
                  "ERROR: Port 8080 is already in use. Please close any application using this "
                  "port and try again.");
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "info|Starting OAuth callback server on port 8080",
                      "error|Failed to start auth server: error creating server listener: Address "
                      "already in use"}));
        // A failed start must leave no trace in the state; otherwise the later start would answer
        // that the server is already running and bind nothing.
        EXPECT_EQ(call("is_auth_server_running"), false);
    }
    EXPECT_EQ(call("start_auth_server"), k_url);
    EXPECT_EQ(call("is_auth_server_running"), true);
}

TEST_F(AuthApp, AServingTaskThatDiedIsNoticedAndTheNextStartBeginsAfresh) {
    ASSERT_EQ(call("start_auth_server"), k_url);
    // The server runs in this process, so its listening descriptor can be found and shut down from
    // here. shutdown() ends the listening but does not close the descriptor, which still belongs
    // to the server.
    int fd = find_listener();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    // The status follows the task's end; waiting for it is bounded only against a hang.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (call("is_auth_server_running") == true && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // The loop also ends at its deadline, so the status is asked once more to tell a noticed end
    // from a time-out.
    ASSERT_EQ(call("is_auth_server_running"), false);

    log.clear();
    EXPECT_EQ(call("start_auth_server"), k_url);
    // The warning comes from the start clearing away what the dead task left in the state. The
    // other three lines are those of a first start, which shows that the server was bound anew.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning|Auth server already shut down",
                               "info|Starting OAuth callback server on port 8080",
                               "info|Auth server bound to 127.0.0.1:8080",
                               "info|OAuth callback server started successfully on port 8080"}));
    EXPECT_TRUE(health_answers());
    EXPECT_EQ(call("is_auth_server_running"), true);
}

TEST_F(AuthApp, TwoStartsAtOnceGiveOneListener) {
    // std::launch::async gives each call a thread of its own; a deferred call would run only
    // inside get(), and the two starts would never meet.
    auto first = std::async(std::launch::async, [&] { return call("start_auth_server"); });
    auto second = std::async(std::launch::async, [&] { return call("start_auth_server"); });
    EXPECT_EQ(first.get(), k_url);
    EXPECT_EQ(second.get(), k_url);
    // Either call may win, so lines are counted and their order is left open. The loser must find
    // a running server and answer with its URL, not fail on the port the winner has just bound.
    EXPECT_EQ(log.count("info|Starting OAuth callback server on port 8080"), 1u);
    EXPECT_EQ(log.count("info|Auth server bound to 127.0.0.1:8080"), 1u);
    EXPECT_EQ(log.count("info|Auth server is already running on port 8080"), 1u);
    EXPECT_TRUE(health_answers());
}

TEST_F(AuthApp, AClientHoldingAHalfSentRequestDoesNotBlockStopOrTheOtherCommands) {
    ASSERT_EQ(call("start_auth_server"), k_url);
    Socket holder = connect_to();
    ASSERT_TRUE(holder.valid());
    // The request breaks off inside its Host header, so the server has to wait for the rest. A
    // stop that waited for open requests to finish would hang here.
    ASSERT_TRUE(holder.send("GET /callback HTTP/1.1\r\nHost: loc"));
    auto stop = std::async(std::launch::async, [&] { return call("stop_auth_server"); });
    auto status = std::async(std::launch::async, [&] { return call("is_auth_server_running"); });
    ASSERT_EQ(stop.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(stop.get(), nullptr);
    // Only the fact that the status answers is checked. Its value depends on whether it ran before
    // or after the stop.
    ASSERT_EQ(status.wait_for(30s), std::future_status::ready);
    auto rest = holder.read_to_end();
    ASSERT_TRUE(rest);
    // The held connection is ended without a single byte: a half-sent request gets no answer, not
    // even an error page.
    EXPECT_EQ(*rest, "");
    EXPECT_EQ(call("is_auth_server_running"), false);
    EXPECT_EQ(call("start_auth_server"), k_url);
}

TEST(AuthCommands, AnotherPortInTheStateIsUsedEverywhere) {
    // Uses its own application in place of the fixture, whose state holds the default port. A
    // command with 8080 written into it would show up here, in the URL or in the unanswered health
    // request. The test stops the server itself, as no TearDown does it.
    RunningApp app({auth_server_commands()}, with_state(18080));
    EXPECT_EQ(json_of(app.call("get_auth_callback_url")), "http://localhost:18080/callback");
    EXPECT_EQ(json_of(app.call("start_auth_server")), "http://localhost:18080/callback");
    auto answer = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", 18080);
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
    EXPECT_EQ(json_of(app.call("stop_auth_server")), nullptr);
}

TEST(AuthCommands, WithoutTheStateEveryServerCommandFailsBeforeItsBody) {
    // No setup step is passed, so no state is managed. The error has to name both the state and
    // the command, and the listener check after the loop shows that no start got as far as
    // binding.
    RunningApp app({auth_server_commands()});
    for (std::string name : {"start_auth_server", "stop_auth_server", "is_auth_server_running",
                             "get_auth_callback_url"}) {
        auto answer = json_of(app.call(name));
        ASSERT_TRUE(answer.is_string());
        EXPECT_NE(answer.get<std::string>().find("state"), std::string::npos) << answer;
        EXPECT_NE(answer.get<std::string>().find(name), std::string::npos) << answer;
    }
    EXPECT_FALSE(find_listener() >= 0);
}

TEST(AuthCommands, ExchangeArgumentsAreReadInOrderAndABadOneSendsNothing) {
    // The fake listens where the configured authority's address leads, so a request sent despite a
    // bad argument would be recorded and not lost.
    fakes::FakeTokenEndpoint fake(netns_pki("server.pem"), netns_pki("server.key"), 443);
    ASSERT_EQ(fake.port(), 443);
    RunningApp app({auth_server_commands()});
    const fw::json full = {{"authority", std::string(k_authority)},
                           {"clientId", "c"},
                           {"code", "k"},
                           {"redirectUri", "r"},
                           {"scope", "s"},
                           {"codeVerifier", "v"}};
    // Keys in `drop` are removed from the full arguments first, then `extra` is laid over them;
    // `key` is the argument the error must name.
    struct Case {
        std::vector<std::string> drop;
        fw::json extra;  // merged over the arguments
        std::string key;
    };
    // With authority and code both gone the error names authority, the one read first. Snake-case
    // spellings do not stand in for clientId and redirectUri, and a number, null or array is
    // refused where text is needed.
    const std::vector<Case> cases = {
        {{"scope"}, {}, "scope"},
        {{"authority", "code"}, {}, "authority"},
        {{"clientId", "redirectUri"}, {{"client_id", "c"}, {"redirect_uri", "r"}}, "clientId"},
        {{}, {{"code", 7}}, "code"},
        {{}, {{"code", nullptr}}, "code"},
        {{"codeVerifier"}, {}, "codeVerifier"},
        {{}, {{"codeVerifier", fw::json::array()}}, "codeVerifier"},
    };
    for (const auto& c : cases) {
        fw::json args = full;
        for (const auto& key : c.drop)
            args.erase(key);
        for (const auto& [key, value] : c.extra.items())
            args[key] = value;
        auto answer = json_of(app.call("exchange_auth_code", args));
        ASSERT_TRUE(answer.is_string()) << args;
        EXPECT_TRUE(answer.get<std::string>().starts_with("ERROR: invalid args `" + c.key +
                                                          "` for command `exchange_auth_code`"))
            << answer;
    }
    EXPECT_TRUE(fake.requests().empty());
    // Extra keys change nothing.
    fw::json extra = full;
    extra["unused"] = "x";
    EXPECT_EQ(json_of(app.call("exchange_auth_code", extra)),
              json_of(app.call("exchange_auth_code", full)));
    // Equal answers alone could be two equal errors; two recorded requests show that both calls
    // reached the endpoint.
    EXPECT_EQ(fake.requests().size(), 2u);
}

// What the exchange itself sends to: https anywhere, http only to a loopback host.
TEST(AuthExchange, TheTokenAddressMustBeHttpsOrLoopback) {
    // token_url_problem returns an empty text for an acceptable address and a description of the
    // problem otherwise. It judges the address alone, so nothing has to listen at these.
    for (std::string_view url : {"https://login.example.com/t/oauth2/v2.0/token",
                                 "http://127.0.0.1:9/t/oauth2/v2.0/token", "http://localhost:9/t"})
        EXPECT_EQ(token_url_problem(url), "") << url;
    for (std::string_view url :
         {"", "127.0.0.1:9/tenant", "login.example.com/tenant", "ftp://127.0.0.1:9",
          "http://example.com/tenant", "http://10.0.0.1:9", "http://:9/x", "file:///etc/passwd#",
          "https://"})
        EXPECT_NE(token_url_problem(url), "") << url;
    // And such an address fails before any traffic, with the sending failure's prefix.
    fakes::FakeTokenEndpoint fake;
    // The address holds the port of a fake that is really listening, so any connection that
    // carried a request would be seen. Only the scheme is wrong.
    auto answer =
        exchange_code_for_tokens({.authority = "ftp://127.0.0.1:" + std::to_string(fake.port()),
                                  .client_id = "c",
                                  .code = "k",
                                  .redirect_uri = "r",
                                  .scope = "s",
                                  .code_verifier = "v"});
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("Failed to send token request: "))
        << answer.error().message;
    EXPECT_TRUE(fake.requests().empty());
}

// The address is checked and sent as the URL parser reads it: blanks around it go, and "\"
// in an http URL is "/".
TEST(AuthExchange, TheTokenRequestGoesWhereTheCheckedAddressPoints) {
    // The function is called directly because the command accepts no authority but the configured
    // one, and this fake has a loopback address.
    fakes::FakeTokenEndpoint fake;
    const std::string base = "http://127.0.0.1:" + std::to_string(fake.port());
    // The first authority has a blank in front, the second a backslash before "tenant" and a
    // newline at its end. Both must arrive as a request for /tenant/oauth2/v2.0/token.
    for (const std::string& authority : {" " + base + "/tenant", base + "\\tenant\n"}) {
        auto answer = exchange_code_for_tokens({.authority = authority,
                                                .client_id = "c",
                                                .code = "k",
                                                .redirect_uri = "r",
                                                .scope = "s",
                                                .code_verifier = "v"});
        ASSERT_TRUE(answer) << authority << ": " << answer.error().message;
        // Asserted because back() on an empty list is undefined. The last request is the one of
        // this round.
        ASSERT_FALSE(fake.requests().empty()) << authority;
        EXPECT_EQ(fake.requests().back().path, "/tenant/oauth2/v2.0/token") << authority;
    }
    EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace velto::auth_server
