/*
 * Runs the HTTP client against scripted local servers and compares what the client reports with
 * what the server recorded. A send returns once the response head is there and the body is read
 * afterwards, so failures are checked in two places: on the send and on the read. Proxies and
 * certificate authorities are taken from environment variables, which the tests set before they
 * build the client. A scripted stall holds the server until it is released, so the release has to
 * come after the moment under test.
 */
#include "platform/http.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "tests/fakes/connect_proxy/connect_proxy.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"
#include "tests/framework/gtk/temp_dir.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/test_pki.hpp"

namespace velto::platform {
namespace {

using namespace std::chrono_literals;
using fakes::ConnectProxy;
using fakes::FakeBackend;
using fakes::Reply;

using velto::test::hang_bound;

// Every answer that must come may take as long as a loaded machine needs.
HttpOptions short_timeouts() {
    // The stall limit keeps its default here; the test about that limit builds its own options.
    return {.request_timeout = hang_bound(), .connect_timeout = hang_bound()};
}

TEST(PlatformHttp, GetReadsStatusHeadersAndBody) {
    FakeBackend fake;
    fake.script("GET /api/usage",
                Reply{.status = 200, .body = R"({"a":1})", .headers = {{"X-Extra", "yes"}}});
    HttpClient client(short_timeouts());
    auto response = client.send({.method = "GET",
                                 .url = fake.base_url() + "/api/usage",
                                 .headers = {{"Authorization", "Bearer t"}}});
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response.value().status(), 200);
    // The body {"a":1} is seven bytes long.
    EXPECT_EQ(response.value().content_length(), 7u);
    // Header names are looked up without regard to case: the server sent "X-Extra".
    EXPECT_EQ(response.value().header("x-extra"), "yes");
    auto body = response.value().read_all();
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.value(), R"({"a":1})");
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(requests[0].header_count("Expect"), 0u);
}

TEST(PlatformHttp, BodyArrivesPieceByPieceBeforeItEnds) {
    FakeBackend fake;
    // The server stops after "first|" until released: the client must hand out that piece
    // while the rest has not been sent.
    fake.script("GET /api/usage",
                Reply{.body = "first|second", .content_length = false, .stalls = {6}});
    HttpClient client(short_timeouts());
    auto response = client.send({.url = fake.base_url() + "/api/usage"});
    ASSERT_TRUE(response.ok()) << response.error().description;
    // The reply declares no length, so the client must report none rather than zero.
    EXPECT_EQ(response.value().content_length(), std::nullopt);
    std::string seen;
    // The six bytes may arrive in any number of pieces, so they are gathered until complete. An
    // empty optional would mean the end of the body, which cannot have come yet.
    while (seen.size() < 6) {
        auto piece = response.value().next_piece();
        ASSERT_TRUE(piece.ok());
        ASSERT_TRUE(piece.value().has_value());
        seen += *piece.value();
    }
    EXPECT_EQ(seen, "first|");
    // The server is still holding back the rest, which shows that "first|" was handed out before
    // the body was complete.
    ASSERT_TRUE(fake.wait_for_stall(hang_bound()));
    fake.release_stalls();
    // Reading all after single pieces returns only what has not been handed out yet.
    auto rest = response.value().read_all();
    ASSERT_TRUE(rest.ok());
    EXPECT_EQ(rest.value(), "second");
}

TEST(PlatformHttp, PulledBodyIsSentChunkedWithoutLength) {
    FakeBackend fake;
    HttpClient client(short_timeouts());
    int pulls = 0;
    // The source is called until it answers nullopt, which ends the body. Three calls give 70,000
    // bytes each of 'a', 'b' and 'c', 210,000 in all; the fourth returns before the increment, so
    // the counter ends at 3.
    PullSource source = [&pulls]() -> std::optional<std::string> {
        if (pulls == 3)
            return std::nullopt;
        return std::string(70'000, static_cast<char>('a' + pulls++));
    };
    auto response = client.send({.method = "POST",
                                 .url = fake.base_url() + "/api/documents/upload",
                                 .headers = {{"Content-Type", "application/pdf"}},
                                 .body = source});
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response.value().status(), 200);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The total size is unknown until the source ends, so no length can be announced and the body
    // has to go out in chunks.
    EXPECT_EQ(requests[0].header("Content-Length"), std::nullopt);
    EXPECT_EQ(requests[0].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(requests[0].body,
              std::string(70'000, 'a') + std::string(70'000, 'b') + std::string(70'000, 'c'));
    EXPECT_EQ(pulls, 3);
}

TEST(PlatformHttp, WholeBodyAnnouncesItsLength) {
    FakeBackend fake;
    HttpClient client(short_timeouts());
    auto response = client.send({.method = "DELETE",
                                 .url = fake.base_url() + "/api/documents/7",
                                 .body = std::string("xyz")});
    ASSERT_TRUE(response.ok()) << response.error().description;
    EXPECT_EQ(response.value().status(), 204);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "DELETE");
    // A string body has a known size, so "xyz" is announced as 3 bytes, also on a DELETE.
    EXPECT_EQ(requests[0].header("Content-Length"), "3");
    EXPECT_EQ(requests[0].body, "xyz");
}

TEST(PlatformHttp, RedirectsAreNotFollowed) {
    FakeBackend fake;
    fake.script("GET /api/usage",
                Reply{.status = 302, .body = "", .headers = {{"Location", "/api/rag/health"}}});
    HttpClient client(short_timeouts());
    auto response = client.send({.url = fake.base_url() + "/api/usage"});
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response.value().status(), 302);
    // Following the Location header would have shown up as a second request at the same server.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(PlatformHttp, SystemProxyVariableIsHonoured) {
    // This fake plays the proxy: it records whatever request line reaches it.
    FakeBackend proxy;
    // A target nobody listens on: only the proxy can answer.
    const std::string target = "http://127.0.0.1:9/api/usage";
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    HttpClient client(short_timeouts());
    auto response = client.send({.url = target});
    ::unsetenv("http_proxy");
    // The variable has been removed by now, because a failed assertion returns at once and would
    // leave it set for the tests that follow.
    ASSERT_TRUE(response.ok()) << response.error().description;
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, target);  // the absolute form a proxy receives
}

// libcurl gets the parsed URL serialised: the request goes where the URL parser (and every
// rule built on it) says, whatever libcurl would make of the text itself.
TEST(PlatformHttp, TheParsedUrlIsWhatIsSent) {
    FakeBackend fake;
    velto::test::ClosedPort elsewhere;  // libcurl's own reading of the first text leads here
    const std::string base = fake.base_url();
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    struct Case {
        std::string url;
        std::string path;
        std::string query;
    };
    const std::vector<Case> cases = {
        {base + "\\@" + other + "/api/usage", "/@" + other + "/api/usage", ""},
        {"  " + base + "/api/usage\t\n", "/api/usage", ""},
        {base + "/api/x/../usage?q=a b#part", "/api/usage", "q=a%20b"},
    };
    HttpClient client(short_timeouts());
    for (const auto& c : cases) {
        auto response = client.send({.url = c.url});
        ASSERT_TRUE(response.ok()) << c.url << ": " << response.error().description;
        // The fake's record grows over the whole loop, so this case's request is the last one.
        auto requests = fake.requests();
        ASSERT_FALSE(requests.empty()) << c.url;
        EXPECT_EQ(requests.back().path, c.path) << c.url;
        EXPECT_EQ(requests.back().query, c.query) << c.url;
    }
    // One request per case: none went elsewhere and none was repeated.
    EXPECT_EQ(fake.requests().size(), std::size(cases));
}

TEST(PlatformHttp, ConnectionsAreReused) {
    FakeBackend fake;
    HttpClient client(short_timeouts());
    for (int i = 0; i < 3; ++i) {
        auto response = client.send({.url = fake.base_url() + "/api/rag/health"});
        ASSERT_TRUE(response.ok());
        // The body is read to its end because an HTTP/1.1 connection can carry the next request
        // only once the previous answer is complete.
        ASSERT_TRUE(response.value().read_all().ok());
    }
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The port is the client's end of the connection, so equal ports mean that the same connection
    // was used.
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
    EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

// The flags expected in the error. All three are false when the request itself is unusable, as
// with an unsupported scheme.
struct SendFailureCase {
    const char* name;
    bool timeout;
    bool connect;
    bool request;
};

TEST(PlatformHttp, SendFailuresAreClassified) {
    // A port that nobody listens on, held so that no one can start listening on it.
    velto::test::ClosedPort closed;
    FakeBackend fake;
    // Even the status line is held back, so the connection stands but no head arrives.
    fake.script("GET /api/usage", Reply{.stall_head = true});
    // Nothing must arrive in time in any case here, so a short time-out decides nothing else.
    HttpClient quick({.request_timeout = 300ms, .connect_timeout = hang_bound()});

    struct Case {
        SendFailureCase expect;
        HttpRequest request;
    };
    // A refused port is a connect failure and no time-out. The stalled head is a time-out of the
    // request, not of the connection, which was already made. A line feed in a header value would
    // start a new header line, so the send fails instead.
    std::vector<Case> cases = {
        {{"refused", false, true, false}, {.url = closed.url() + "/api/usage"}},
        {{"no head before the time-out", true, false, true},
         {.url = fake.base_url() + "/api/usage"}},
        {{"header value with a line feed", false, false, false},
         {.url = fake.base_url() + "/api/usage", .headers = {{"Authorization", "Bearer a\nb"}}}},
        {{"unsupported scheme", false, false, false}, {.url = "ftp://127.0.0.1/x"}},
    };
    for (auto& c : cases) {
        auto response = quick.send(c.request);
        ASSERT_FALSE(response.ok()) << c.expect.name;
        const auto& error = response.error();
        EXPECT_EQ(error.timeout, c.expect.timeout) << c.expect.name << ": " << error.description;
        EXPECT_EQ(error.connect, c.expect.connect) << c.expect.name << ": " << error.description;
        EXPECT_EQ(error.request, c.expect.request) << c.expect.name << ": " << error.description;
        EXPECT_FALSE(error.message.empty());
    }
    // The second case left its reply held at the server; it is let go before the fake is
    // destroyed.
    fake.release_stalls();
}

TEST(PlatformHttp, BodyFailuresSurfaceWhileReading) {
    // The head must arrive before the time-out even in the stalled case, so it is the long one:
    // that case waits it out.
    struct Case {
        const char* name;
        Reply reply;
        bool timeout;
    };
    // The first drop shows because 400 of the 1000 declared bytes came, the second because the
    // closing chunk is missing. Neither is a time-out; only the stalled reply is.
    std::vector<Case> cases = {
        {"dropped with a declared length", Reply{.body = std::string(1000, 'x'), .drop_at = 400},
         false},
        {"dropped in chunked coding",
         Reply{.body = std::string(1000, 'x'), .content_length = false, .drop_at = 400}, false},
        {"stalled past the request time-out",
         Reply{.body = std::string(1000, 'x'), .content_length = false, .stalls = {400}}, true},
    };
    for (auto& c : cases) {
        // Each case has a fake of its own, so no script or held reply carries over to the next.
        FakeBackend fake;
        fake.script("GET /api/usage", c.reply);
        HttpClient client(short_timeouts());
        auto response = client.send({.url = fake.base_url() + "/api/usage"});
        // The head arrived whole, so the send succeeds with status 200 and the failure can only
        // come from the read below.
        ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().description;
        EXPECT_EQ(response.value().status(), 200);
        auto body = response.value().read_all();
        ASSERT_FALSE(body.ok()) << c.name;
        EXPECT_TRUE(body.error().request) << c.name;
        EXPECT_EQ(body.error().timeout, c.timeout) << c.name << ": " << body.error().description;
        fake.release_stalls();
    }
}

// The environment variables of one test, put back as they were at its end.
class ScopedEnvironment {
public:
    // Only the first call for a name saves its value, so setting a name twice still restores what
    // was there before the test. An empty optional removes the variable.
    void set(const char* name, const std::optional<std::string>& value) {
        if (!m_saved.contains(name)) {
            const char* old = std::getenv(name);
            // The value is copied because the pointer from getenv may no longer be valid once the
            // environment changes.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// An HTTPS server on this machine with freshly made certificates. The folder is declared first and
// so is destroyed last, after the server.
struct Https {
    test::TempDir folder;
    test::TestPki pki;
    std::unique_ptr<FakeBackend> server;

    // A constructor cannot use the ASSERT macros, so a failure is noted and the server pointer
    // stays null. Each test that uses this type must check the pointer before going on.
    Https() {
        auto made = test::make_test_pki(folder.path().string());
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
        if (!made)
            return;
        pki = std::move(made).value();
        server = std::make_unique<FakeBackend>(pki.localhost);
        EXPECT_GT(server->port(), 0);
    }
};

TEST(PlatformHttp, HttpsTrustsOnlyTheNamedAuthorityForTheRightHost) {
    Https https;
    ASSERT_TRUE(https.server && https.server->port() > 0);
    // The same server under its address instead of its name: the certificate made for localhost
    // does not cover it, although its issuer is trusted in that case.
    const std::string by_ip = "https://127.0.0.1:" + std::to_string(https.server->port());
    struct Case {
        const char* name;
        const char* variable;  // the environment variable that names the authorities' file
        std::string ca_file;
        std::string base;
        std::string detail;  // in the message of a refused connection; empty: trusted
    };
    const std::vector<Case> cases = {
        {"trusted through CURL_CA_BUNDLE", "CURL_CA_BUNDLE", https.pki.ca_file,
         https.server->base_url(), ""},
        {"trusted through SSL_CERT_FILE", "SSL_CERT_FILE", https.pki.ca_file,
         https.server->base_url(), ""},
        {"unknown issuer", "CURL_CA_BUNDLE", https.pki.other_ca_file, https.server->base_url(),
         "SSL certificate problem"},
        {"unknown issuer, system store", nullptr, "", https.server->base_url(),
         "SSL certificate problem"},
        {"wrong host name", "CURL_CA_BUNDLE", https.pki.ca_file, by_ip, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        // Both variables are cleared first, so settings of the surrounding system cannot decide a
        // case. The case without a variable then relies on the default store, which does not know
        // the test authority.
        environment.set("CURL_CA_BUNDLE", std::nullopt);
        environment.set("SSL_CERT_FILE", std::nullopt);
        if (c.variable)
            environment.set(c.variable, c.ca_file);
        // The client is built only after the environment is set, anew for each case, so no
        // connection accepted under an earlier case can be reused.
        HttpClient client(short_timeouts());
        const std::string url = c.base + "/api/usage";
        auto response = client.send({.url = url});
        if (c.detail.empty()) {
            ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().description;
            EXPECT_EQ(response.value().status(), 200) << c.name;
            continue;
        }
        ASSERT_FALSE(response.ok()) << c.name;
        const auto& error = response.error();
        // A failed handshake counts as a failure to connect: the request was never sent.
        EXPECT_TRUE(error.connect) << c.name << ": " << error.description;
        EXPECT_FALSE(error.request) << c.name;
        EXPECT_TRUE(error.message.starts_with("error sending request for url (" + url + "): "))
            << c.name << ": " << error.message;
        EXPECT_NE(error.message.find(c.detail), std::string::npos)
            << c.name << ": " << error.message;
    }
    // Only the trusted requests got through the handshake.
    EXPECT_EQ(https.server->requests().size(), 2u);
}

// Through a tunnel two heads arrive, the proxy's answer to CONNECT and then the server's own. The
// client must report the second when the tunnel stands, and a connect failure when the proxy
// refuses it.
TEST(PlatformHttp, ProxyTunnelAnswerIsNotTheServersAnswer) {
    Https https;
    ASSERT_TRUE(https.server && https.server->port() > 0);
    https.server->script("GET /api/usage", Reply{.status = 401, .body = R"({"error":"expired"})"});
    ConnectProxy proxy;
    ConnectProxy refusing(403);
    ScopedEnvironment environment;
    environment.set("CURL_CA_BUNDLE", https.pki.ca_file);
    // An exception list in the surrounding environment could name localhost and so bypass the
    // proxy.
    environment.set("no_proxy", std::nullopt);
    environment.set("NO_PROXY", std::nullopt);
    const std::string url = https.server->base_url() + "/api/usage";
    {
        environment.set("https_proxy", proxy.url());
        HttpClient client(short_timeouts());
        auto response = client.send({.url = url});
        ASSERT_TRUE(response.ok()) << response.error().description;
        // The proxy's own success answer to CONNECT must not show here, nor its headers below.
        EXPECT_EQ(response.value().status(), 401);
        EXPECT_EQ(response.value().header("Content-Type"), "application/json");
        auto body = response.value().read_all();
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(body.value(), R"({"error":"expired"})");
        // The proxy is asked for host and port only; the path travels inside the encrypted tunnel.
        EXPECT_EQ(proxy.targets(),
                  std::vector<std::string>{"localhost:" + std::to_string(https.server->port())});
    }
    {
        // The proxy refuses the tunnel: a connect failure, not the server's 403.
        environment.set("https_proxy", refusing.url());
        // The first client and its open tunnel are gone, so this request has to ask the refusing
        // proxy.
        HttpClient client(short_timeouts());
        auto response = client.send({.url = url});
        ASSERT_FALSE(response.ok()) << "status " << response.value().status();
        EXPECT_TRUE(response.error().connect) << response.error().description;
        EXPECT_NE(response.error().message.find("403"), std::string::npos)
            << response.error().message;
        EXPECT_EQ(refusing.targets().size(), 1u);
    }
    // Only the request through the first proxy reached the server; the refused one left no trace.
    EXPECT_EQ(https.server->requests().size(), 1u);
}

// The keep-alive settings of this process's socket connected to `port`, when there is one.
std::optional<std::pair<int, int>> keep_alive_towards(int port) {
    // The socket is looked up among the open descriptors of the process. An empty result means
    // that no connection to the port was found, which differs from one with keep-alive off.
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return std::nullopt;
    std::optional<std::pair<int, int>> found;
    while (dirent* entry = ::readdir(folder)) {
        // The entries "." and ".." become 0 and are skipped below together with the standard
        // streams.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        // getpeername fails for anything that is not a connected socket. The server's end of the
        // same connection would have the client's port as its peer, so it does not match.
        if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        int idle = 0;
        socklen_t length = sizeof on;
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
        // getsockopt writes the size it used back into the length, so it is set again before the
        // second call.
        length = sizeof idle;
        ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
        found = std::pair{on, idle};
    }
    ::closedir(folder);
    return found;
}

TEST(PlatformHttp, SilentPeerIsGivenUpAtTheStallLimit) {
    // The fake sends nothing more until released, which happens only after the client gave
    // up: only the stall limit can end each transfer before the request time-out.
    FakeBackend fake;
    // The stall limit of one second lies far below the other two, so a transfer that ends early
    // was ended by it.
    const HttpOptions options{.request_timeout = 60s, .connect_timeout = 30s, .stall_timeout = 1s};
    {
        fake.script("GET /api/usage", Reply{.stall_head = true});
        HttpClient client(options);
        auto response = client.send({.url = fake.base_url() + "/api/usage"});
        // The reply is released before the assertions, since a failed one returns at once and
        // would leave the server held.
        fake.release_stalls();
        ASSERT_FALSE(response.ok());
        EXPECT_TRUE(response.error().timeout) << response.error().description;
        EXPECT_TRUE(response.error().request) << response.error().description;
        // libcurl words an expired low-speed limit as "too slow", which tells it apart from the
        // overall time-out.
        EXPECT_NE(response.error().message.find("too slow"), std::string::npos)
            << response.error().message;
    }
    {
        // The server sends 40 of the 100 bytes and then falls silent, so this time the limit has
        // to act during the read.
        fake.script("GET /api/usage",
                    Reply{.body = std::string(100, 'x'), .content_length = false, .stalls = {40}});
        HttpClient client(options);
        auto response = client.send({.url = fake.base_url() + "/api/usage"});
        ASSERT_TRUE(response.ok()) << response.error().description;
        // A peer that vanishes without a word is found by keep-alive probes.
        EXPECT_EQ(keep_alive_towards(fake.port()), (std::pair{1, 30}));
        auto body = response.value().read_all();
        fake.release_stalls();
        ASSERT_FALSE(body.ok());
        EXPECT_TRUE(body.error().timeout) << body.error().description;
        // Errors while reading have their own opening words, unlike the "error sending request" of
        // a failed send.
        EXPECT_TRUE(body.error().message.starts_with("error decoding response body: "))
            << body.error().message;
        EXPECT_NE(body.error().message.find("too slow"), std::string::npos) << body.error().message;
    }
}

TEST(PlatformHttp, ReasonPhrases) {
    struct Case {
        int code;
        const char* text;
    };
    // The phrases are compared letter for letter, so 203 has no hyphen. A code without a phrase in
    // the client's table keeps its number and gets the placeholder, whether it lies in the 400s or
    // the 500s.
    const Case cases[] = {
        {200, "200 OK"},
        {203, "203 Non Authoritative Information"},
        {204, "204 No Content"},
        {404, "404 Not Found"},
        {413, "413 Payload Too Large"},
        {414, "414 URI Too Long"},
        {416, "416 Range Not Satisfiable"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Entity"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {502, "502 Bad Gateway"},
        {503, "503 Service Unavailable"},
        {425, "425 <unknown status code>"},
        {499, "499 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status_text(c.code), c.text);
}

}  // namespace
}  // namespace velto::platform
