// The callback server on real loopback sockets: the route table, the health body, persistent
// connections, refusals, the port rules, shutdown with its bounds, and the limits on what
// peers may hold (the time a reply may wait, the connections open at once, the descriptors).
// Runs in a network namespace of its own, so port 8080 is ours.

#include "auth_server/server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <thread>

#include "support.hpp"
#include "tests/support/test_env.hpp"

namespace velto::auth_server {
namespace {

using namespace testing;
using test::hang_bound;

constexpr std::string_view k_prefix = "msal6f1c9e52-4b7d-4e0a-9a35-2d8b7c1e4f90://auth";

Routes test_routes() {
    return Routes{std::make_shared<const std::string>(success_page(k_prefix))};
}

std::unique_ptr<BoundServer> bind_or_fail(ServerSettings settings = {}) {
    auto bound = BoundServer::bind(k_port, test_routes(), settings);
    if (!bound) {
        ADD_FAILURE() << bound.error().text;
        return nullptr;
    }
    return std::move(bound).value();
}

// A server serving on its own thread until the test signals it (or drops the sender).
struct Running {
    std::unique_ptr<BoundServer> server;
    std::optional<ShutdownSender> sender;
    std::future<void> done;

    explicit Running(ServerSettings settings = {}) : server(bind_or_fail(settings)) {
        if (!server)
            return;
        auto [tx, rx] = shutdown_channel();
        sender.emplace(std::move(tx));
        auto receiver = std::make_shared<ShutdownReceiver>(std::move(rx));
        done = std::async(std::launch::async,
                          [this, receiver] { server->serve(std::move(*receiver)); });
    }
    // Signals and waits for the end; false when it hangs.
    bool stop() {
        if (sender)
            sender->send();
        return !done.valid() || done.wait_for(30s) == std::future_status::ready;
    }
    ~Running() { stop(); }
};

TEST(AuthServerRoutes, EveryRowOverRealSockets) {
    LogCapture log;
    Running running;
    ASSERT_TRUE(running.server);
    EXPECT_EQ(running.server->local_address(), "127.0.0.1:8080");
    const std::string expected_page = success_page(k_prefix);
    enum class Body { page, health, refusal, empty };
    struct Case {
        std::string method;
        std::string target;
        int status;
        Body body;
    };
    const std::vector<Case> cases = {
        {"GET", "/callback", 200, Body::page},
        {"GET", "/callback?code=abc&state=x", 200, Body::page},
        {"GET", "/callback/", 200, Body::page},
        {"GET", "/callback/anything", 200, Body::page},
        {"GET", "/callback?", 200, Body::page},
        {"GET", "/health", 200, Body::health},
        {"GET", "/health?probe=1", 200, Body::health},
        {"GET", "/health/", 200, Body::health},
        {"GET", "/health/x", 200, Body::health},
        {"HEAD", "/callback", 405, Body::empty},
        {"HEAD", "/health", 405, Body::empty},
        {"POST", "/callback", 405, Body::refusal},
        {"POST", "/health", 405, Body::refusal},
        {"OPTIONS", "/callback", 405, Body::refusal},
        {"DELETE", "/health/x", 405, Body::refusal},
        {"get", "/callback", 405, Body::refusal},
        {"GET", "/", 404, Body::empty},
        {"GET", "/favicon.ico", 404, Body::empty},
        {"GET", "/Callback", 404, Body::empty},
        {"GET", "/callbackx", 404, Body::empty},
        {"GET", "//callback", 404, Body::empty},
        {"GET", "/%63allback", 404, Body::empty},
        {"GET", "/callback%2F", 404, Body::empty},
        {"GET", "/health%3Fprobe", 404, Body::empty},
        {"GET", "/HEALTH", 404, Body::empty},
        {"GET", "http://localhost:8080/callback", 404, Body::empty},
        {"POST", "/token", 404, Body::empty},
        {"HEAD", "/", 404, Body::empty},
    };
    std::size_t page_hits = 0;
    for (const auto& c : cases) {
        const std::string request =
            c.method + " " + c.target +
            " HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n";
        auto answer = roundtrip(request);
        ASSERT_TRUE(answer) << request;
        auto parsed = parse(*answer);
        EXPECT_EQ(parsed.status, c.status) << request << *answer;
        switch (c.body) {
            case Body::page:
                ++page_hits;
                EXPECT_EQ(parsed.body, expected_page) << request;
                EXPECT_NE(parsed.head.find("\r\ncontent-type: text/html; charset=utf-8\r\n"),
                          std::string::npos);
                break;
            case Body::health:
                EXPECT_EQ(parsed.body, R"({"service":"oauth-callback-server","status":"ok"})");
                EXPECT_EQ(parsed.body.size(), 49u);
                EXPECT_NE(parsed.head.find("\r\ncontent-type: application/json\r\n"),
                          std::string::npos);
                break;
            case Body::refusal:
                EXPECT_EQ(parsed.body, "Method Not Allowed") << request;
                break;
            case Body::empty:
                EXPECT_EQ(parsed.body, "") << request;
                break;
        }
        if (c.status == 404) {
            EXPECT_EQ(parsed.head.find("content-type"), std::string::npos);
        }
    }
    // One INFO line per served page and no other line of the routes; nothing of the query.
    EXPECT_EQ(log.count("info|OAuth callback endpoint hit"), page_hits);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

TEST(AuthServerRoutes, PersistentAndPipelinedRequests) {
    Running running;
    ASSERT_TRUE(running.server);
    Socket socket = connect_to();
    ASSERT_TRUE(socket.valid());
    std::string pending;
    ASSERT_TRUE(socket.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = socket.read_response(pending);
    ASSERT_TRUE(first);
    EXPECT_EQ(parse(*first).status, 200);
    // Two requests in one write, then one sent a byte at a time.
    ASSERT_TRUE(socket.send(
        "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\nGET /callback HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto second = socket.read_response(pending);
    auto third = socket.read_response(pending);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(parse(*second).status, 404);
    EXPECT_EQ(parse(*third).status, 200);
    for (char c : std::string("GET /health/x HTTP/1.1\r\nHost: x\r\n\r\n"))
        ASSERT_TRUE(socket.send(std::string(1, c)));
    auto fourth = socket.read_response(pending);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(parse(*fourth).body.size(), 49u);
}

TEST(AuthServerRoutes, MalformedOversizedAndForeignRequestsAreRefusedAndClosed) {
    Running running;
    ASSERT_TRUE(running.server);
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"garbage\r\n\r\n", 400},
        {"GET /health\r\n\r\n", 400},
        {"GET  /health HTTP/1.1\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
        {"GET /health HTTP/3\r\n\r\n", 505},
        {"GET /health HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        // A body is not read: the answer comes and the connection ends.
        {"POST /health HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 405},
        {"GET /health HTTP/1.0\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        auto answer = roundtrip(c.request);
        ASSERT_TRUE(answer) << c.request.substr(0, 40);
        EXPECT_EQ(parse(*answer).status, c.status) << c.request.substr(0, 40);
    }
}

TEST(AuthServerListener, PortAlreadyTakenFailsWithTheSystemText) {
    struct Case {
        const char* ip;
        bool reuse_port;
    };
    for (const Case& c : {Case{"127.0.0.1", false}, Case{"127.0.0.1", true}, Case{"0.0.0.0", false},
                          Case{"0.0.0.0", true}}) {
        Socket other = listen_on(c.ip, k_port, c.reuse_port);
        ASSERT_TRUE(other.valid()) << c.ip;
        auto bound = BoundServer::bind(k_port, test_routes());
        ASSERT_FALSE(bound) << c.ip << " reuse_port=" << c.reuse_port;
        EXPECT_TRUE(bound.error().address_in_use);
        EXPECT_EQ(bound.error().text, "error creating server listener: Address already in use");
    }
    // Free again: binds.
    EXPECT_TRUE(bind_or_fail());
}

TEST(AuthServerListener, ListensOnTheLoopbackAddressOnly) {
    Running running;
    ASSERT_TRUE(running.server);
    Socket other = connect_to("127.0.0.2", k_port);
    EXPECT_FALSE(other.valid());
    EXPECT_EQ(errno, ECONNREFUSED);
    // The port is free on the other address; the server still answers on its own.
    Socket beside = listen_on("127.0.0.2", k_port, false);
    EXPECT_TRUE(beside.valid());
    auto answer = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
}

TEST(AuthServerListener, ClosingConnectionsOfAnEarlierServerDoNotBlockTheBind) {
    {
        Running running;
        ASSERT_TRUE(running.server);
        // The server closes these itself, so their ends linger in TIME_WAIT on its side.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n"));
        ASSERT_TRUE(running.stop());
    }
    EXPECT_TRUE(bind_or_fail());
}

TEST(AuthServerShutdown, SignalBeforeServingAndDroppedSenderBothEndTheTask) {
    for (bool drop : {false, true}) {
        LogCapture log;
        auto server = bind_or_fail();
        ASSERT_TRUE(server);
        auto [tx, rx] = shutdown_channel();
        if (drop) {
            auto gone = std::move(tx);
        } else {
            EXPECT_TRUE(tx.send());
        }
        server->serve(std::move(rx));  // returns at once: nothing was accepted
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"info|Auth server shutdown signal received"});
        Socket late = connect_to();
        EXPECT_FALSE(late.valid()) << "drop=" << drop;
    }
}

TEST(AuthServerShutdown, IdleConnectionClosesAtOnceAndARequestInProgressIsAnswered) {
    Running running;
    ASSERT_TRUE(running.server);
    Socket idle = connect_to();
    Socket busy = connect_to();
    ASSERT_TRUE(idle.valid() && busy.valid());
    std::string pending;
    ASSERT_TRUE(idle.send("GET /health HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(idle.read_response(pending));
    // Half a head is in: the request is in progress when the signal arrives. It follows a
    // whole request in the same write, so once that is answered the server holds the half.
    ASSERT_TRUE(busy.send("GET /health HTTP/1.1\r\n\r\nGET /callback HTTP/1.1\r\nHost: x\r\n"));
    std::string busy_pending;
    ASSERT_TRUE(busy.read_response(busy_pending));
    ASSERT_TRUE(running.sender->send());
    running.sender.reset();
    // The idle one ends without an answer.
    auto rest = idle.read_to_end();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
    // The busy one finishes its exchange, then the connection ends, then the task.
    ASSERT_TRUE(busy.send("\r\n"));
    auto answer = busy.read_to_end();
    ASSERT_TRUE(answer);
    *answer = busy_pending + *answer;
    EXPECT_EQ(parse(*answer).status, 200);
    EXPECT_NE(answer->find("connection: close"), std::string::npos);
    EXPECT_EQ(running.done.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(connect_to().valid());
}

TEST(AuthServerShutdown, AHalfSentRequestDoesNotHoldTheDrain) {
    Running running;
    ASSERT_TRUE(running.server);
    Socket holder = connect_to();
    ASSERT_TRUE(holder.valid());
    ASSERT_TRUE(holder.send("GET /health HTTP/1.1\r\nHost:"));
    ASSERT_TRUE(running.sender->send());
    running.sender.reset();
    // Bounded by the server (head time-out, drain time): the task ends and the peer is closed.
    EXPECT_EQ(running.done.wait_for(30s), std::future_status::ready);
    auto rest = holder.read_to_end();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
}

TEST(AuthServerShutdown, AClientThatNeverSendsIsClosedAfterTheHeadTimeOut) {
    Running running(ServerSettings{.head_timeout = 200ms});
    ASSERT_TRUE(running.server);
    Socket quiet = connect_to();
    ASSERT_TRUE(quiet.valid());
    auto rest = quiet.read_to_end();
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "");
    // The server goes on serving.
    auto answer = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
}

TEST(AuthServerShutdown, AListenerThatFailsEndsTheTaskAndTheReceiverWithIt) {
    Running running;
    ASSERT_TRUE(running.server);
    ASSERT_TRUE(running.sender->receiver_alive());
    int fd = find_listener();
    ASSERT_GE(fd, 0);
    // Shutting the listening socket down makes every further accept fail for good.
    ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);
    EXPECT_EQ(running.done.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(running.sender->receiver_alive());
    EXPECT_FALSE(running.sender->send());
}

constexpr std::string_view k_callback_request =
    "GET /callback HTTP/1.1\r\nHost: localhost:8080\r\n\r\n";

TEST(AuthServerLimits, APeerThatPipelinesAndNeverReadsIsResetAfterTheReplyLimit) {
    // The head's limit is far away: only the reply's can end these connections.
    Running running(ServerSettings{.head_timeout = 1h, .reply_timeout = 200ms});
    ASSERT_TRUE(running.server);
    NonReadingClients clients(3, k_callback_request);
    ASSERT_EQ(clients.count(), 3u);
    ASSERT_TRUE(clients.wait_all_ended(hang_bound()))
        << clients.open() << " connection(s) still open after " << clients.bytes_sent()
        << " bytes sent";
    EXPECT_EQ(clients.failed(), 0u);
    EXPECT_EQ(clients.ended_by_server(), 3u);
    // The server goes on serving.
    auto answer = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
}

// Whether the server has ended the connection (reset, or closed) without an answer: waits.
bool ended_without_answer(const Socket& socket) {
    auto rest = socket.read_to_end();
    return rest && rest->empty();
}

// Whether the connection is open with nothing to read: looks without waiting.
bool untouched(const Socket& socket) {
    pollfd p{socket.fd(), POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
}

// Waits until `ready()` holds, bounded by the hang bound; whether it held.
template <class Ready>
bool eventually(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + hang_bound();
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(AuthServerLimits, AtTheCapTheConnectionThatWaitedLongestGivesWayToTheNewOne) {
    // No time limit ends a connection here: only the cap does.
    Running running(ServerSettings{
        .first_byte_timeout = 1h, .head_timeout = 1h, .reply_timeout = 1h, .max_connections = 4});
    ASSERT_TRUE(running.server);
    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Held {
        const char* name;
        Socket socket = connect_to();
        std::string pending{};
    };
    const auto served = [&](Held& held) {
        auto answer =
            held.socket.send(request) ? held.socket.read_response(held.pending) : std::nullopt;
        return answer && parse(*answer).status == 200;
    };
    // Each waits from its connect or from its last answer; made in this order, they wait
    // longest in the order half, quiet, other, answered.
    Held half{"half a request"};
    ASSERT_TRUE(half.socket.send("GET /health HTTP/1.1\r\nHost:"));
    Held answered{"answered"};
    ASSERT_TRUE(served(answered));
    Held quiet{"sent nothing"};
    Held other{"another answered"};
    ASSERT_TRUE(served(other));
    ASSERT_TRUE(served(answered));
    ASSERT_EQ(server_sockets().connections, 4u);

    std::vector<Held*> waiting = {&half, &quiet, &other, &answered};
    std::vector<std::unique_ptr<Held>> newcomers;
    for (std::size_t k = 0; k < 4; ++k) {
        newcomers.push_back(std::make_unique<Held>(Held{"newcomer"}));
        ASSERT_TRUE(served(*newcomers.back())) << k;
        EXPECT_TRUE(ended_without_answer(waiting[k]->socket)) << waiting[k]->name;
        for (std::size_t later = k + 1; later < waiting.size(); ++later)
            EXPECT_TRUE(untouched(waiting[later]->socket)) << waiting[later]->name;
        EXPECT_EQ(server_sockets().connections, 4u) << k;
    }
    // Now the newcomers wait, from their answers on: the first is answered again, so the
    // second has waited longest and gives way to the next.
    ASSERT_TRUE(served(*newcomers[0]));
    Held last{"last"};
    ASSERT_TRUE(served(last));
    EXPECT_TRUE(ended_without_answer(newcomers[1]->socket));
    for (std::size_t k : {0u, 2u, 3u})
        EXPECT_TRUE(served(*newcomers[k])) << k;
    EXPECT_EQ(server_sockets().connections, 4u);
}

TEST(AuthServerLimits, AConnectionThatSendsNothingHasAShorterLimitThanAHeadUnderWay) {
    Running running(ServerSettings{.first_byte_timeout = 200ms, .head_timeout = 1h});
    ASSERT_TRUE(running.server);
    const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    Socket started = connect_to();
    ASSERT_TRUE(started.valid());
    ASSERT_TRUE(started.send(request.substr(0, 1)));
    // One that never sends is closed by the first bytes' limit...
    EXPECT_TRUE(ended_without_answer(connect_to()));
    // ...while the one under way has the head's: it is answered when it goes on.
    ASSERT_TRUE(started.send(request.substr(1)));
    std::string pending;
    auto answer = started.read_response(pending);
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
    // Between two requests the head's limit holds too: the next silent newcomer is closed, the
    // persistent connection waiting beside it is not.
    EXPECT_TRUE(ended_without_answer(connect_to()));
    EXPECT_TRUE(untouched(started));
    ASSERT_TRUE(started.send(request));
    answer = started.read_response(pending);
    ASSERT_TRUE(answer);
    EXPECT_EQ(parse(*answer).status, 200);
}

// Callbacks made while peers hold every place the server has: a browser's request, sent as soon
// as it is connected, must still be answered.
TEST(AuthServerLimits, TheCallbackGetsThroughFloodsThatHoldEveryPlace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs in the release build: a flood of loopback clients, whose fault is in "
                    "which connection the server lets go";
#endif
    constexpr std::size_t k_callbacks = 20;
    constexpr std::size_t k_places = ServerSettings{}.max_connections;
    constexpr std::size_t k_connects = 1'000'000;  // the reconnecting clients' bound
    const std::string page = success_page(k_prefix);
    enum class Flood { silent, one_byte, never_read };
    struct Case {
        const char* name;
        Flood flood;
        std::size_t clients;
    };
    for (const Case& c : {Case{"clients that send nothing and come back", Flood::silent, 40},
                          Case{"clients that send a byte and come back", Flood::one_byte, 40},
                          Case{"clients that pipeline and never read", Flood::never_read, 300}}) {
        // The replies' limit is out of reach, so those that never read hold their places for
        // the whole test; every other limit is the server's own.
        Running running(ServerSettings{.reply_timeout = 1h});
        ASSERT_TRUE(running.server);
        std::optional<ReconnectingClients> reconnecting;
        std::optional<NonReadingClients> never_reading;
        std::optional<InBackground> flood;
        if (c.flood == Flood::never_read) {
            never_reading.emplace(c.clients, k_callback_request);
            flood.emplace(*never_reading, hang_bound());
        } else {
            reconnecting.emplace(c.clients, c.flood == Flood::one_byte ? "G" : "", k_connects);
            flood.emplace(*reconnecting, hang_bound());
        }
        // In full swing: the server holds every place, and a flood that comes back when its
        // connections end has come back.
        ASSERT_TRUE(eventually([&] {
            return server_sockets().connections >= k_places &&
                   (!reconnecting || reconnecting->ended_by_server() > 0);
        })) << c.name
            << ": the flood never filled the server";

        std::size_t answered = 0;
        for (std::size_t i = 0; i < k_callbacks; ++i) {
            auto answer =
                roundtrip("GET /callback?code=genuine-" + std::to_string(i) +
                          " HTTP/1.1\r\nHost: localhost:8080\r\nConnection: close\r\n\r\n");
            answered += answer && parse(*answer).status == 200 && parse(*answer).body == page;
        }
        std::cout << c.clients << " " << c.name << ": " << answered << " of " << k_callbacks
                  << " callbacks answered\n";
        // Made during the flood: it still runs, and those that never read still hold places.
        EXPECT_TRUE(flood->running()) << c.name;
        if (never_reading) {
            EXPECT_LT(never_reading->ended_by_server(), c.clients) << c.name;
        }
        EXPECT_GE(answered * 10, k_callbacks * 9) << c.name;
    }
}

// Takes every free descriptor number of this process below a lowered soft limit, so the next
// socket anyone opens fails with EMFILE; gives them and the limit back when it goes.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (;;) {
            int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_error = errno;
                break;
            }
            m_fds.push_back(fd);
        }
    }
    ~DescriptorsTaken() {
        for (int fd : m_fds)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    int error() const { return m_error; }

private:
    rlimit m_saved{};
    std::vector<int> m_fds;
    int m_error = 0;
};

// Connects a socket made while descriptors were free (connecting needs none, the server's accept
// does) and sends it a request.
bool connect_and_ask(const Socket& client) {
    auto address = address_of("127.0.0.1", k_port);
    return ::connect(client.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           client.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
}

TEST(AuthServerLimits, AnAcceptWithoutAFreeDescriptorIsRetriedAndServesOnceOneIsFree) {
    LogCapture http("Velto::auth_server::http");
    Running running(ServerSettings{.accept_pause = 100ms});
    ASSERT_TRUE(running.server);
    // Made before the descriptors are gone: connecting needs none, the server's accept does.
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    {
        DescriptorsTaken taken;
        ASSERT_EQ(taken.error(), EMFILE);
        ASSERT_TRUE(connect_and_ask(client));
        ASSERT_TRUE(http.wait_for(
            "warning|Accepting a connection failed, pausing for a second: Too many open files",
            hang_bound()));
    }
    // Free again: the waiting connection is accepted on a later try and answered.
    std::string pending;
    auto answer = client.read_response(pending, hang_bound());
    ASSERT_TRUE(answer) << "the waiting connection was not served";
    EXPECT_EQ(parse(*answer).status, 200);
    // And so is the next one.
    auto next = roundtrip("GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(parse(*next).status, 200);
}

TEST(AuthServerLimits, WithoutAFreeDescriptorTheConnectionThatWaitedLongestGivesWay) {
    LogCapture http("Velto::auth_server::http");
    // Neither a time limit nor the pause after a failed accept ends within the test: only giving
    // a place up can serve the newcomer.
    Running running(ServerSettings{
        .first_byte_timeout = 1h, .head_timeout = 1h, .accept_pause = 1h, .max_connections = 4});
    ASSERT_TRUE(running.server);
    Socket oldest = connect_to();
    Socket newer = connect_to();
    ASSERT_TRUE(oldest.valid() && newer.valid());
    ASSERT_TRUE(eventually([] { return server_sockets().connections == 2; }));
    // Made before the descriptors are gone: connecting needs none, the server's accept does.
    Socket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.valid());
    DescriptorsTaken taken;
    ASSERT_EQ(taken.error(), EMFILE);
    ASSERT_TRUE(connect_and_ask(client));
    std::string pending;
    auto answer = client.read_response(pending, hang_bound());
    ASSERT_TRUE(answer) << "the waiting connection was not served while descriptors were short";
    EXPECT_EQ(parse(*answer).status, 200);
    EXPECT_TRUE(ended_without_answer(oldest));
    EXPECT_TRUE(untouched(newer));
    EXPECT_EQ(http.count("warning|Accepting a connection failed, pausing for a second: Too many "
                         "open files"),
              0u);
}

}  // namespace
}  // namespace velto::auth_server
