// The backend client against the fake backend over loopback HTTP.

#include "chat/azure_api/client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "platform/http.hpp"
#include "support.hpp"
#include "tests/fakes/fake_backend/fake_backend.hpp"

namespace velto::azure {
namespace {

using testing::k_unavailable;

using namespace std::chrono_literals;
using fakes::FakeBackend;
using fakes::RecordedRequest;
using fakes::Reply;
using testing::CapturedConsole;
using testing::Emitted;
using testing::EventLog;

// A random (version 4) UUID in text form has 36 characters, laid out 8-4-4-4-12 with dashes. Index
// 14 is the first character of the third group, which holds the version digit. An absent header or
// a wrong length short-circuits to false before that index is read.
bool is_request_id(const std::optional<std::string>& id) {
    return id && id->size() == 36 && (*id)[14] == '4';
}

// Starts a fake backend, captures the console and signs the client in, so a test can go straight
// to its call. The member order matters: the client is built from the fake's base URL, so the fake
// must be constructed first, and it is destroyed last.
struct Fixture {
    FakeBackend fake;
    CapturedConsole con;
    AzureApiClient client;

    // Both limits default to the long hang bound, so a slow machine doesn't turn an ordinary test
    // into a time-out. Tests that want a time-out pass their own values.
    explicit Fixture(HttpTimeouts timeouts = {.request = hang_bound(), .connect = hang_bound()})
        : client(fake.base_url(), timeouts) {
        client.set_console(con.console());
        // Calls are refused locally while no token is stored, so without this line no test using
        // the fixture would reach the fake.
        EXPECT_TRUE(client.set_auth_token("tok-1").ok());
    }
    // Fails the test unless exactly one request arrived, which also catches silent retries. It
    // uses EXPECT rather than ASSERT because a fatal assertion can only be used in a function
    // returning void.
    RecordedRequest only_request() {
        auto all = fake.requests();
        EXPECT_EQ(all.size(), 1u);
        // The count check above doesn't stop the function, so the empty case needs its own answer
        // to avoid indexing an empty vector. The caller's header and body checks then fail
        // normally.
        return all.empty() ? RecordedRequest{} : all[0];
    }
};

// The quotes and the newline in the content force JSON escaping, and the parameters name "b"
// before "a" so that the expected body can show the keys coming out sorted.
records::ChatRequest sample_request() {
    records::ChatRequest request;
    request.messages.push_back({.role = "user", .content = "Hi \"there\"\n"});
    request.tools = std::vector<records::ToolDefinition>{
        {.type = "function",
         .function = {.name = "f", .description = "d", .parameters = json{{"b", 1}, {"a", 2}}}}};
    return request;
}

// Every call that needs a token must fail with the same message before it has any effect. The
// events sink and a request id are passed to upload and listing because those would otherwise
// report progress.
TEST(AzureClient, WithoutTokenNothingIsSent) {
    FakeBackend fake;
    CapturedConsole con;
    AzureApiClient client(fake.base_url(), HttpTimeouts{});
    client.set_console(con.console());
    // A slot that was never set reads as nullopt, which differs from a stored empty token: the
    // empty one is sent, as the next test shows.
    EXPECT_EQ(client.current_auth_token(), std::nullopt);
    const std::string missing = "No authentication token stored. Please sign in first.";
    EventLog log;
    std::vector<std::string> errors = {
        client.send_chat_stream(log.events(), sample_request(), 1).error().message,
        client.upload_rag_document(log.events(), {1, 2}, {.title = "t"}, "r").error().message,
        client.list_rag_documents(log.events(), "r").error().message,
        client.delete_document(1).error().message,
        client.query_rag_documents("q", std::nullopt, std::nullopt).error().message,
        client.check_rag_health().error().message,
        client.send_search_request("q", 3).error().message,
        client.execute_remote_tool("t", "a", nullptr).error().message,
        client.get_usage_stats().error().message,
    };
    for (const auto& e : errors)
        EXPECT_EQ(e, missing);
    // These three checks pin the order inside the client: the token is looked up before the first
    // console line, before the first progress event and before any network traffic.
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_TRUE(con.lines().empty());
    EXPECT_TRUE(log.all().empty());
}

// A token set through one client must be visible through its copies in both directions, and a
// token that would break the header line must be refused without disturbing the stored one.
TEST(AzureClient, TokenSlotIsSharedByCopiesAndRefusesHeaderBreakers) {
    FakeBackend fake;
    AzureApiClient client(fake.base_url(), HttpTimeouts{});
    // The copy is taken before any token exists, so a value that later appears in it can only come
    // from shared state, not from the copying itself.
    AzureApiClient copy = client;
    ASSERT_TRUE(client.set_auth_token("").ok());
    EXPECT_EQ(copy.current_auth_token(), std::string());
    ASSERT_TRUE(copy.set_auth_token("second").ok());
    EXPECT_EQ(client.current_auth_token(), "second");
    // The NUL case passes an explicit length of 3. Built from the bare literal, the string would
    // end at the NUL and be just "a", a valid token.
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        auto refused = client.set_auth_token(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message,
                  "Invalid authentication token: it contains a line break or NUL character and "
                  "cannot be sent.");
        // A refused token leaves the previous one in place, so a bad sign-in attempt doesn't sign
        // the user out.
        EXPECT_EQ(client.current_auth_token(), "second");
    }
    // The empty token still goes out, as "Bearer " (the server strips the value's trailing
    // blank, as HTTP receivers do).
    ASSERT_TRUE(client.set_auth_token("").ok());
    ASSERT_TRUE(client.check_rag_health().ok());
    EXPECT_EQ(fake.requests().at(0).header("Authorization"), "Bearer");
}

// Nothing is scripted here, so the answer is the fake's built-in stream: "Hello" with one input
// and one output token. The test pins the whole exchange: headers, exact body bytes, console lines
// and emitted events.
TEST(AzureChat, RequestShapeAndConsole) {
    Fixture f;
    EventLog log;
    auto result = f.client.send_chat_stream(log.events(), sample_request(), 3);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->content, "Hello");
    EXPECT_EQ(result->total_tokens, 2);
    auto r = f.only_request();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/chat");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_TRUE(is_request_id(r.header("X-Request-Id")));
    EXPECT_EQ(r.header("X-Conversation-Iteration"), "3");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The count catches a Content-Type added twice, which a lookup by name alone could miss.
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
    // The body is compared as text, not as parsed JSON, so field order, key sorting and escaping
    // are all fixed. The parameters were given as b, a and must leave as a, b.
    const std::string body =
        R"({"messages":[{"role":"user","content":"Hi \"there\"\n"}],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":{"a":2,"b":1}}}]})";
    EXPECT_EQ(r.body, body);
    // The lines are compared as one ordered list. The request size is computed from the expected
    // body, so a change to the sample request needs no edit here.
    const std::vector<testing::Line> expected = {
        {false, "[Azure API Client] Starting streaming chat message"},
        {false, "[Azure API Client] Number of messages: 1"},
        {false, "[Azure API Client] Number of tools: 1"},
        {false, "[Azure API Client] Request size: " + std::to_string(body.size()) + " bytes"},
        {false, "[Azure API Client] Sending POST to: " + f.fake.base_url() + "/api/chat"},
        {false, "[Azure API Client] ✅ Response received with status: 200 OK"},
        {false, "[Azure API Client] Starting to process streaming response..."},
        {false, "[Azure API Client] Stream complete. Tokens: input=1, output=1, total=2"},
    };
    EXPECT_EQ(f.con.lines(), expected);
    // Only content produces an event. The closing line of the stream, which carries the token
    // counts, shows up in the result and on the console but not in the log.
    EXPECT_EQ(log.all(), (std::vector<Emitted>{{"azure-chat-stream-chunk", json("Hello")}}));

    // A second request carries a new id.
    ASSERT_TRUE(f.client.send_chat_stream(log.events(), sample_request(), 4).ok());
    auto both = f.fake.requests();
    ASSERT_EQ(both.size(), 2u);
    // The id belongs to a request, not to the client, so two calls on the same client must not
    // share one.
    EXPECT_NE(both[0].header("X-Request-Id"), both[1].header("X-Request-Id"));
}

// Each case pairs a status and body with two texts: the message handed back to the caller and the
// fuller lines for the console. Where the returned message is generic, the raw body still reaches
// the console.
TEST(AzureChat, FailureStatuses) {
    struct Case {
        int status;
        std::string body;
        std::string error;
        std::vector<std::string> stderr_lines;  // without the prefix; the first is the status line
    };
    const std::string safety = R"({"error":"Content violates safety policies","message":"No."})";
    // The choices to notice: 401 ignores the body, and 429 returns the body as it is, even when
    // empty. A 400 counts as a safety violation only on an exact, case-sensitive match of the
    // error text; a lower-case "content" falls back to the generic message. If "message" isn't a
    // string, as with 7, a fixed sentence replaces it. The 503 case turns a body mentioning the
    // database into a configuration error.
    const std::vector<Case> cases = {
        {401,
         "ignored",
         "Authentication failed. Please sign in again.",
         {"❌ Non-success status code: 401 Unauthorized", "-> 401 Unauthorized"}},
        {429,
         "slow down",
         "slow down",
         {"❌ Non-success status code: 429 Too Many Requests",
          "-> 429 Too Many Requests: slow down"}},
        {429,
         "",
         "",
         {"❌ Non-success status code: 429 Too Many Requests", "-> 429 Too Many Requests: "}},
        {400,
         safety,
         "Content Safety: No.",
         {"❌ Non-success status code: 400 Bad Request", "-> 400 Bad Request: " + safety,
          "-> Content Safety Violation"}},
        {400,
         R"({"error":"Content violates safety policies","message":7})",
         "Content Safety: Your message contains content that violates safety guidelines.",
         {"❌ Non-success status code: 400 Bad Request",
          "-> 400 Bad Request: {\"error\":\"Content violates safety policies\",\"message\":7}",
          "-> Content Safety Violation"}},
        {400,
         R"({"error":"content violates safety policies"})",
         std::string(k_unavailable) + " (Status: 400 Bad Request)",
         {"❌ Non-success status code: 400 Bad Request",
          "-> 400 Bad Request: {\"error\":\"content violates safety policies\"}",
          "Full error details (terminal only): {\"error\":\"content violates safety policies\"}"}},
        {503,
         "database down",
         "Service configuration error: Unable to connect to data storage. Please contact support. "
         "(Status: 503 Service Unavailable)",
         {"❌ Non-success status code: 503 Service Unavailable",
          "Full error details (terminal only): database down"}},
    };
    // A new fixture per case keeps console lines from one status out of the comparison for the
    // next.
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("POST /api/chat", Reply{.status = c.status, .body = c.body});
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_FALSE(result.ok()) << c.status;
        EXPECT_EQ(result.error().message, c.error);
        std::vector<std::string> expected;
        for (const auto& l : c.stderr_lines)
            expected.push_back("[Azure API Client] " + l);
        EXPECT_EQ(f.con.errors(), expected) << c.status << " " << c.body;
        // A refused request must not leave the page with a partial answer, so no chunk event may
        // be emitted.
        EXPECT_TRUE(log.all().empty());
    }
}

// Chat accepts the whole 2xx range, unlike upload, search and usage below, where 201 is a failure.
TEST(AzureChat, AnyTwoHundredIsAStream) {
    for (int status : {201, 299}) {
        Fixture f;
        f.fake.script("POST /api/chat", Reply{.status = status,
                                              .body = "data: {\"content\":\"x\",\"done\":false}\n"
                                                      "data: {\"done\":true}\n"});
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_TRUE(result.ok()) << status;
        EXPECT_EQ(result->content, "x");
    }
    // A 204 carries no body at all. The stream then ends without a closing line, and that still
    // counts as success, with empty content and zero tokens.
    Fixture f;
    f.fake.script("POST /api/chat", Reply{.status = 204});
    EventLog log;
    auto empty = f.client.send_chat_stream(log.events(), sample_request(), 1);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->content, "");
    EXPECT_EQ(empty->total_tokens, 0);
}

// The network may cut a stream anywhere, including inside a multi-byte character: "ü" takes two
// bytes in UTF-8 and the emoji four. The client has to hold back incomplete lines and characters
// until the rest arrives. The body also mixes CRLF, blank and LF line endings.
TEST(AzureChat, PiecesSplitAtEveryByteOverTheNetwork) {
    const std::string body =
        "data: {\"content\":\"Grü\",\"done\":false}\r\n\n"
        "data: {\"content\":\"ße 😀\",\"done\":false}\n"
        "data: {\"done\":true,\"inputTokens\":12,\"outputTokens\":3,"
        "\"totalTokens\":15}\n";
    // Runs once with chunked transfer and once with a declared length, since the body is framed
    // differently on the wire in each.
    for (bool declared : {false, true}) {
        Fixture f;
        // The short gap between pieces makes it unlikely that the network stack joins them into
        // one read, which would leave the splitting untested.
        Reply reply{.body = body, .content_length = declared, .piece_gap = 1ms};
        // Offsets run from 1 to size - 1, so every piece is exactly one byte and none is empty. A
        // three-byte body would be split at 1 and 2.
        for (std::size_t i = 1; i < body.size(); ++i)
            reply.splits.push_back(i);
        f.fake.script("POST /api/chat", reply);
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(result->content, "Grüße 😀");
        EXPECT_EQ(result->input_tokens, 12);
        // There is one event per data line, however many pieces the line came in: two here, with
        // the text intact.
        EXPECT_EQ(log.all(), (std::vector<Emitted>{{"azure-chat-stream-chunk", json("Grü")},
                                                   {"azure-chat-stream-chunk", json("ße 😀")}}));
    }
}

// Shows that chunks are passed on as they arrive. The server sends the first line and holds the
// rest, so an event seen during the stall can't come from a client that buffers the whole body.
TEST(AzureChat, EventsArriveBeforeTheBodyEnds) {
    Fixture f;
    const std::string first = "data: {\"content\":\"early\",\"done\":false}\n";
    f.fake.script("POST /api/chat", Reply{.body = first + "data: {\"done\":true}\n",
                                          .content_length = false,
                                          .stalls = {first.size()}});
    // The sink is called while the request runs on another thread, so the collected text is
    // guarded by the mutex and announced through the condition variable.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> seen;
    Events events([&](std::string_view, json payload) {
        std::lock_guard lock(m);
        seen.push_back(payload.get<std::string>());
        cv.notify_all();
    });
    // The call blocks until the stream ends, so it needs its own thread while the test watches.
    // The future is declared after everything the lambda and the sink refer to: its destructor
    // waits for the thread, so even an early return from an assertion leaves no dangling
    // references.
    auto running = std::async(
        std::launch::async, [&] { return f.client.send_chat_stream(events, sample_request(), 1); });
    {
        std::unique_lock lock(m);
        // The predicate covers an event that arrived before the wait began; a bare wait would miss
        // that notification.
        ASSERT_TRUE(cv.wait_for(lock, hang_bound(), [&] { return !seen.empty(); }));
    }
    // The rest is still held back by the server.
    ASSERT_TRUE(f.fake.wait_for_stall(hang_bound()));
    EXPECT_EQ(f.fake.stalls_reached(), 1u);
    // The release has to come before get(), because the call can't finish normally while the
    // server holds the second line.
    f.fake.release_stalls();
    auto result = running.get();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->content, "early");
}

// Covers the ways a connection can fail: refused, no response head in time, and a body cut or
// stalled after its first line. The first two report a failure to send, the last group a failure
// to read.
TEST(AzureChat, TransportFailures) {
    {
        velto::test::ClosedPort closed;
        CapturedConsole con;
        AzureApiClient client(closed.url(),
                              HttpTimeouts{.request = hang_bound(), .connect = hang_bound()});
        client.set_console(con.console());
        ASSERT_TRUE(client.set_auth_token("t").ok());
        EventLog log;
        auto result = client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().message.starts_with("Failed to send streaming request: "));
        auto errors = con.errors();
        // A refused connection gives three general lines and one classification. The size is
        // asserted first because the entries are then indexed.
        ASSERT_EQ(errors.size(), 4u);
        EXPECT_EQ(errors[0], "[Azure API Client] ❌ HTTP request failed!");
        EXPECT_TRUE(errors[1].starts_with("[Azure API Client] Error type: "));
        EXPECT_TRUE(errors[2].starts_with("[Azure API Client] Error message: "));
        EXPECT_EQ(errors[3], "[Azure API Client] -> This is a CONNECTION error");
    }
    {
        // The head never comes, so the time-out can be short.
        Fixture f({.request = 400ms, .connect = hang_bound()});
        f.fake.script("POST /api/chat", Reply{.stall_head = true});
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_FALSE(result.ok());
        auto errors = f.con.errors();
        // A time-out is classified twice, as TIMEOUT and as REQUEST, so there is one line more
        // than for the refused connection.
        ASSERT_EQ(errors.size(), 5u);
        EXPECT_EQ(errors[3], "[Azure API Client] -> This is a TIMEOUT error");
        EXPECT_EQ(errors[4], "[Azure API Client] -> This is a REQUEST error");
        f.fake.release_stalls();
    }
    // The name labels a failing case, since the replies differ only in how the body is broken off.
    struct Cut {
        const char* name;
        Reply reply;
    };
    // The break falls exactly after the first complete line, so one chunk is deliverable and the
    // closing line never arrives.
    const std::string first = "data: {\"content\":\"part\",\"done\":false}\n";
    const std::string body = first + "data: {\"done\":true}\n";
    const std::vector<Cut> cuts = {
        {"dropped, declared length", Reply{.body = body, .drop_at = first.size()}},
        {"dropped, chunked", Reply{.body = body, .content_length = false, .drop_at = first.size()}},
        {"stalled past the time-out",
         Reply{.body = body, .content_length = false, .stalls = {first.size()}}},
    };
    // The first line must arrive before the time-out, so the stalled case waits the long one out.
    for (const auto& c : cuts) {
        // Uses the default long limits. With a short request limit, a slow run could time out
        // before the first line arrived, and the expected event would be missing.
        Fixture f;
        f.fake.script("POST /api/chat", c.reply);
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        ASSERT_FALSE(result.ok()) << c.name;
        // The transport's own text follows, so the page can tell a stall from a reset.
        EXPECT_TRUE(result.error().message.starts_with("Failed to read stream chunk: error "))
            << c.name << ": " << result.error().message;
        // Text received before the break has already been emitted and isn't taken back, so the
        // page may hold part of an answer when the call returns an error.
        EXPECT_EQ(log.all(), (std::vector<Emitted>{{"azure-chat-stream-chunk", json("part")}}))
            << c.name;
        f.fake.release_stalls();
    }
}

TEST(AzureChat, StalledConnectionEndsAtTheStallLimitWithItsCause) {
    // The fake goes silent (head held, or body stopped) and never resumes on its own: only the
    // stall limit can end the turn before the 60-second request time-out.
    const std::string first = "data: {\"content\":\"part\",\"done\":false}\n";
    // The prefix tells the phases apart: a silent head fails while sending, a silent body fails
    // while reading. The emitted list shows what got through before the silence.
    struct Case {
        const char* name;
        Reply reply;
        std::string prefix;
        std::vector<Emitted> emitted;
    };
    // In the second case the body is the same line twice with the stall between the copies, so
    // exactly one event is expected; a second one would mean the held part got through.
    const std::vector<Case> cases = {
        {"nothing after the request",
         Reply{.stall_head = true},
         "Failed to send streaming request: error sending request for url (",
         {}},
        {"body stops",
         Reply{.body = first + first, .content_length = false, .stalls = {first.size()}},
         "Failed to read stream chunk: error decoding response body: ",
         {{"azure-chat-stream-chunk", json("part")}}},
    };
    for (const auto& c : cases) {
        Fixture f({.request = 60s, .connect = 30s, .stall = 1s});
        f.fake.script("POST /api/chat", c.reply);
        EventLog log;
        auto result = f.client.send_chat_stream(log.events(), sample_request(), 1);
        // Released before the assertions, because a failing ASSERT returns from the test at once
        // and would skip the release.
        f.fake.release_stalls();
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_TRUE(result.error().message.starts_with(c.prefix))
            << c.name << ": " << result.error().message;
        // The message must name the cause as well as the phase. The prefix alone would also match
        // a connection that was reset.
        EXPECT_NE(result.error().message.find("too slow"), std::string::npos)
            << c.name << ": " << result.error().message;
        EXPECT_EQ(log.all(), c.emitted) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    // Seven is odd, so the low byte goes through all 256 values before repeating: 3, 10, 17 and so
    // on, with index 36 giving 255 and index 37 wrapping to 6. Lost or swapped bytes therefore
    // show up, and longer buffers include a NUL, first at index 219.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

// Uploads without a request id, so no progress is reported: the body goes out with a declared
// length and neither events nor an X-Request-Id header appear.
TEST(AzureUpload, RequestShape) {
    Fixture f;
    EventLog log;
    // The values probe the encoding of the query: a space and an ampersand in the title, a type
    // that is present but empty, and a negative year.
    records::DocumentMetadata meta{
        .title = "A & B", .doc_type = "", .version = "v1", .year_published = -2021};
    auto answer = f.client.upload_rag_document(log.events(), bytes_of(100), meta, std::nullopt);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->document_id, 1);
    auto r = f.only_request();
    EXPECT_EQ(r.path, "/api/documents/upload");
    // The space becomes "+" and the ampersand "%26", so the title can't start a new parameter. The
    // empty type is still sent as "docType=", because only unset fields are left out.
    EXPECT_EQ(r.query, "title=A+%26+B&docType=&version=v1&yearPublished=-2021");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_EQ(r.header("X-Request-Id"), std::nullopt);
    EXPECT_EQ(r.header("Content-Length"), "100");
    // Kept in a variable because begin() and end() must come from the same vector; two separate
    // calls to bytes_of would give unrelated iterators.
    auto expected = bytes_of(100);
    EXPECT_EQ(r.body, std::string(expected.begin(), expected.end()));
    EXPECT_TRUE(log.all().empty());
    EXPECT_EQ(f.con.outputs(), (std::vector<std::string>{
                                   "[Azure API Client] Uploading document: A & B (100 bytes)",
                                   "[Azure API Client] Document uploaded successfully: ID=1"}));
}

// An empty file is still a valid upload with a declared length of 0. The empty title is sent,
// while the unset metadata fields don't appear in the query.
TEST(AzureUpload, EmptyFileWithoutProgress) {
    Fixture f;
    EventLog log;
    ASSERT_TRUE(f.client.upload_rag_document(log.events(), {}, {.title = ""}, std::nullopt).ok());
    auto r = f.only_request();
    EXPECT_EQ(r.query, "title=");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.body, "");
    EXPECT_TRUE(log.all().empty());
}

// With a request id, the upload reports its progress in pieces of 65,536 bytes, starting with an
// event at zero.
TEST(AzureUpload, ProgressSequences) {
    struct Case {
        std::size_t size;
        std::string request_id;
        std::vector<std::pair<std::uint64_t, int>> events;  // (sentBytes, percent)
    };
    // The empty file gets only the opening event and never reaches 100 percent. An empty id still
    // counts as an id, so events are emitted for it. The last size is exactly two pieces: 65,536
    // of 131,072 is 50 percent.
    const std::vector<Case> cases = {
        {0, "r0", {{0, 0}}},
        {1000, "", {{0, 0}, {1000, 100}}},
        {131'072, "r2", {{0, 0}, {65'536, 50}, {131'072, 100}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        EventLog log;
        auto answer = f.client.upload_rag_document(log.events(), bytes_of(c.size), {.title = "t"},
                                                   c.request_id);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        std::vector<Emitted> expected;
        for (auto [sent, percent] : c.events)
            expected.push_back({"rag-document-upload-progress", json{{"requestId", c.request_id},
                                                                     {"phase", "upload"},
                                                                     {"sentBytes", sent},
                                                                     {"totalBytes", c.size},
                                                                     {"percent", percent}}});
        EXPECT_EQ(log.all(), expected) << c.size;
        auto r = f.only_request();
        // Reporting progress changes the framing: the body is streamed in chunks without a
        // declared length, unlike the upload without an id.
        EXPECT_EQ(r.header("Content-Length"), std::nullopt);
        EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
        auto bytes = bytes_of(c.size);
        EXPECT_EQ(r.body, std::string(bytes.begin(), bytes.end()));
    }
}

TEST(AzureUpload, LargeFileEmitsEachPercentOnce) {
    Fixture f;
    EventLog log;
    ASSERT_TRUE(
        f.client.upload_rag_document(log.events(), bytes_of(10'000'000), {.title = "t"}, "big")
            .ok());
    auto events = log.all();
    // One event for each value from 0 to 100. A piece is less than one percent of this file, so no
    // value is skipped.
    ASSERT_EQ(events.size(), 101u);
    EXPECT_EQ(events[0].payload["sentBytes"], 0);
    EXPECT_EQ(events[1].payload["sentBytes"], 131'072);
    EXPECT_EQ(events[1].payload["percent"], 1);
    for (std::size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].payload["percent"], i);
    EXPECT_EQ(events.back().payload["sentBytes"], 10'000'000);
    EXPECT_EQ(f.only_request().body.size(), 10'000'000u);
}

// A failed upload returns a short message that depends on how far the exchange got: sending,
// status or parsing.
TEST(AzureUpload, Failures) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // Only 200 counts as success, so 201 fails even with a complete record. The parser rejects a
    // missing field and any text after the object. A body that breaks off after 10 of 200 bytes is
    // reported as a parse failure, while a head that never comes is a failure to upload.
    const std::vector<Case> cases = {
        {Reply{.status = 401}, "Authentication failed. Please sign in again."},
        {Reply{
             .status = 201,
             .body = R"({"documentId":1,"title":"t","totalChunks":1,"status":"s","message":"m"})"},
         "Document upload failed: " + std::string(k_unavailable) + " (Status: 201 Created)"},
        {Reply{.status = 200,
               .body = R"({"documentId":1,"title":"t","totalChunks":1,"status":"s"})"},
         "Failed to parse upload response"},
        {Reply{.status = 200,
               .body =
                   R"({"documentId":1,"title":"t","totalChunks":1,"status":"s","message":"m"} x)"},
         "Failed to parse upload response"},
        {Reply{.status = 200, .body = std::string(200, 'x'), .drop_at = 10},
         "Failed to parse upload response"},
        {Reply{.stall_head = true}, "Failed to upload document"},
    };
    for (const auto& c : cases) {
        // Only the held head may time out early: every other answer must arrive.
        Fixture f(c.reply.stall_head
                      ? HttpTimeouts{.request = 500ms, .connect = hang_bound()}
                      : HttpTimeouts{.request = hang_bound(), .connect = hang_bound()});
        f.fake.script("POST /api/documents/upload", c.reply);
        EventLog log;
        auto answer = f.client.upload_rag_document(log.events(), bytes_of(10), {.title = "t"}, "r");
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.error);
        f.fake.release_stalls();
    }
}

// ---------------------------------------------------------------------------------------------

const std::string k_list_body =
    R"({"documents":[{"id":4,"title":"Spec","docType":null,"yearPublished":null,"totalChunks":2,"status":"ready","createdAt":"2024-01-01"}]})";

// Without a request id the listing emits no events and sends no X-Request-Id header.
TEST(AzureList, PlainListing) {
    Fixture f;
    f.fake.script("GET /api/rag/documents", Reply{.body = k_list_body});
    EventLog log;
    auto list = f.client.list_rag_documents(log.events(), std::nullopt);
    ASSERT_TRUE(list.ok()) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    // Fields that arrive as null, here docType and yearPublished, are left out when the list is
    // written again rather than passed on as null.
    EXPECT_EQ(
        records::write_document_list(list.value()),
        R"([{"id":4,"title":"Spec","totalChunks":2,"status":"ready","createdAt":"2024-01-01"}])");
    EXPECT_TRUE(log.all().empty());
    auto r = f.only_request();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("X-Request-Id"), std::nullopt);
    EXPECT_EQ(f.con.outputs(),
              (std::vector<std::string>{"[Azure API Client] Fetching document list...",
                                        "[Azure API Client] Retrieved 1 documents"}));
}

// Runs the listing on its own thread, releasing the server's stalls one by one once the
// client has reported the bytes before each.
std::vector<Emitted> list_through_stalls(Fixture& f, Reply reply, std::size_t stalls) {
    // The script has to be in place before the thread starts, or the request could be answered by
    // the fake's default reply.
    f.fake.script("GET /api/rag/documents", std::move(reply));
    std::mutex m;
    std::condition_variable cv;
    std::vector<Emitted> seen;
    Events events([&](std::string_view event, json payload) {
        std::lock_guard lock(m);
        seen.push_back({std::string(event), std::move(payload)});
        cv.notify_all();
    });
    // The id "rid" is the one list_event puts in its expected payloads, so the two must change
    // together.
    auto running =
        std::async(std::launch::async, [&] { return f.client.list_rag_documents(events, "rid"); });
    // Each round waits for the server to stop, then for the matching event, and only then lets the
    // server go on. That keeps the bytes on both sides of a stall from merging into one read,
    // which would make the events depend on timing.
    for (std::size_t i = 0; i < stalls; ++i) {
        EXPECT_TRUE(f.fake.wait_for_stall(hang_bound()));
        {
            std::unique_lock lock(m);
            // The first event plus one per stall reached.
            EXPECT_TRUE(cv.wait_for(lock, hang_bound(), [&] { return seen.size() >= i + 2; }));
        }
        f.fake.release_stalls();
    }
    auto result = running.get();
    EXPECT_TRUE(result.ok() || stalls == 0);
    std::lock_guard lock(m);
    return seen;
}

// The total and the percentage are json values rather than numbers so that a caller can pass null,
// which is what the client reports when the length is unknown.
json list_event(std::uint64_t received, json total, json percent) {
    return json{{"requestId", "rid"},
                {"phase", "download"},
                {"receivedBytes", received},
                {"totalBytes", std::move(total)},
                {"percent", std::move(percent)}};
}

TEST(AzureList, ProgressWithDeclaredLength) {
    Fixture f;
    std::string body = k_list_body;
    // Trailing spaces are valid after a JSON value, so the padding leaves the list readable while
    // making the percentages round: 300 of 1000 bytes is 30.
    body.resize(1000, ' ');
    // The stalls at 300 and 600 divide the body into three pieces, which together with the opening
    // event gives the four expected reports.
    auto events = list_through_stalls(f, Reply{.body = body, .stalls = {300, 600}}, 2);
    std::vector<Emitted> expected;
    for (auto [received, percent] :
         std::vector<std::pair<int, int>>{{0, 0}, {300, 30}, {600, 60}, {1000, 100}})
        expected.push_back({"rag-document-list-progress", list_event(received, 1000, percent)});
    EXPECT_EQ(events, expected);
}

// Without a declared length there is no percentage to trigger on, so after the first piece the
// client reports once per 131,072 bytes received.
TEST(AzureList, ProgressWithoutDeclaredLength) {
    Fixture f;
    std::string body = k_list_body;
    // Exactly two steps of 131,072, so the final report also falls on a step.
    body.resize(262'144, ' ');
    auto events = list_through_stalls(
        f, Reply{.body = body, .content_length = false, .stalls = {131'072}}, 1);
    // The minimum is the opening event plus one for each step. A fourth appears when the first
    // read is smaller than a full step.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].payload, list_event(0, nullptr, nullptr));
    // The size of the first read depends on the network, so it is taken from the event instead of
    // being assumed. From then on, only multiples of the step are accepted.
    const auto first_piece = events[1].payload["receivedBytes"].get<std::uint64_t>();
    EXPECT_GT(first_piece, 0u);
    for (std::size_t i = 1; i < events.size(); ++i) {
        const auto received = events[i].payload["receivedBytes"].get<std::uint64_t>();
        EXPECT_TRUE(received % 131'072 == 0 || (i == 1 && received == first_piece)) << received;
        EXPECT_EQ(events[i].payload, list_event(received, nullptr, nullptr));
    }
    EXPECT_EQ(events.back().payload["receivedBytes"], 262'144);
    // The first read may itself be exactly one step long. It must then count as both the first
    // report and the step report, not be sent twice.
    std::size_t at_step = 0;
    for (const auto& e : events)
        if (e.payload["receivedBytes"] == 131'072)
            ++at_step;
    EXPECT_EQ(at_step, 1u);
}

// The number of events shows where each attempt stopped.
TEST(AzureList, Failures) {
    struct Case {
        Reply reply;
        std::string error;
        std::size_t events;
    };
    // A rejected status emits nothing, because the opening event waits for a 200. An empty body
    // gives only that opening event. Bodies with content add one event for the bytes received,
    // whether they then fail to parse or the connection drops.
    const std::vector<Case> cases = {
        {Reply{.status = 401}, "Authentication failed. Please sign in again.", 0},
        {Reply{.status = 204},
         "Failed to fetch documents: " + std::string(k_unavailable) + " (Status: 204 No Content)",
         0},
        {Reply{.body = ""}, "Failed to parse document list", 1},
        {Reply{.body = R"({"documents":[]} x)"}, "Failed to parse document list", 2},
        {Reply{.body = R"({"docs":[]})"}, "Failed to parse document list", 2},
        {Reply{.body = k_list_body, .drop_at = 20}, "Failed to read document list chunk", 2},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("GET /api/rag/documents", c.reply);
        EventLog log;
        auto list = f.client.list_rag_documents(log.events(), "rid");
        ASSERT_FALSE(list.ok());
        EXPECT_EQ(list.error().message, c.error);
        EXPECT_EQ(log.all().size(), c.events) << c.error;
    }
}

// Deletion succeeds on 200 and 204 but not on other 2xx codes: 202 is reported as a failure.
TEST(AzureDelete, PathAndStatuses) {
    // An empty error means that the call succeeds. Empty details mean that the console isn't
    // checked for that case.
    struct Case {
        Reply reply;
        std::optional<std::string> error;
        std::optional<std::string> details;  // what the sanitiser received
    };
    // The 404 answer has a fixed text and ignores the body "gone". In the last case the connection
    // drops while the error body is being read; the status still decides the message, and "Unknown
    // error" stands in for the details.
    const std::vector<Case> cases = {
        {Reply{.status = 200}, std::nullopt, std::nullopt},
        {Reply{.status = 204}, std::nullopt, std::nullopt},
        {Reply{.status = 404, .body = "gone"}, "Document not found", std::nullopt},
        {Reply{.status = 401}, "Authentication failed. Please sign in again.", std::nullopt},
        {Reply{.status = 202, .body = "later"},
         "Failed to delete document: " + std::string(k_unavailable) + " (Status: 202 Accepted)",
         "later"},
        {Reply{.status = 500, .body = std::string(100, 'x'), .drop_at = 5},
         "Failed to delete document: " + std::string(k_unavailable) +
             " (Status: 500 Internal Server Error)",
         "Unknown error"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("DELETE /api/documents/{id}", c.reply);
        // The client doesn't check the sign of the id: -3 goes into the path as it is.
        auto done = f.client.delete_document(-3);
        EXPECT_EQ(done.ok(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(done.error().message, *c.error);
        }
        auto r = f.only_request();
        EXPECT_EQ(r.method, "DELETE");
        EXPECT_EQ(r.path, "/api/documents/-3");
        EXPECT_EQ(r.body, "");
        if (c.details) {
            EXPECT_EQ(f.con.errors(),
                      (std::vector<std::string>{
                          "[Azure API Client] Full error details (terminal only): " + *c.details}));
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEST(AzureQuery, BodiesAndAnswers) {
    struct Case {
        std::optional<std::vector<std::int32_t>> ids;
        std::optional<std::int32_t> max;
        std::string body;
    };
    // An absent argument is left out of the body, but an empty id list is sent as []. Those are
    // different requests, so the two must not be folded together. A negative maximum is passed on
    // unchanged.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, R"({"query":"q \"x\""})"},
        {std::vector<std::int32_t>{}, std::nullopt, R"({"query":"q \"x\"","documentIds":[]})"},
        {std::vector<std::int32_t>{1, -2}, -5,
         R"({"query":"q \"x\"","documentIds":[1,-2],"maxResults":-5})"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The reply uses capitalised keys and has an extra "Page" field. Written again, the keys
        // start in lower case, "Page" is gone, and the score 0.87345678901 is shortened to
        // 0.8734568.
        f.fake.script(
            "POST /api/rag/query",
            Reply{
                .body =
                    R"({"Answer":"A","Sources":[{"DocumentId":3,"Title":"T","Page":9,"RelevanceScore":0.87345678901,"Snippet":"s"}],"Confidence":"high","SuggestedQuestions":["n?"]})"});
        auto answer = f.client.query_rag_documents("q \"x\"", c.ids, c.max);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(
            records::write_rag_answer(answer.value()),
            R"({"answer":"A","sources":[{"documentId":3,"title":"T","relevanceScore":0.8734568,"snippet":"s"}],"confidence":"high","suggestedQuestions":["n?"]})");
        auto r = f.only_request();
        EXPECT_EQ(r.path, "/api/rag/query");
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header_count("Content-Type"), 1u);
        EXPECT_EQ(f.con.outputs(), (std::vector<std::string>{
                                       "[Azure API Client] Querying RAG: q \"x\"",
                                       "[Azure API Client] RAG query completed with 1 sources"}));
    }
}

TEST(AzureQuery, FailuresAndHealth) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // A numeric confidence and a missing suggestedQuestions list both make the answer unreadable;
    // neither is replaced by a default.
    const std::vector<Case> cases = {
        {Reply{.status = 204},
         "RAG query failed: " + std::string(k_unavailable) + " (Status: 204 No Content)"},
        {Reply{.status = 401}, "Authentication failed. Please sign in again."},
        {Reply{.body = R"({"answer":"a","sources":[],"confidence":0.5,"suggestedQuestions":[]})"},
         "Failed to parse RAG response"},
        {Reply{.body = R"({"answer":"a","sources":[],"confidence":"x"})"},
         "Failed to parse RAG response"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("POST /api/rag/query", c.reply);
        auto answer = f.client.query_rag_documents("q", std::nullopt, std::nullopt);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.error);
    }
    // The health check turns any received status into a plain yes or no: 2xx is healthy,
    // everything else is not. Even 401 gives a successful result holding false rather than the
    // sign-in message, and 302 counts as unhealthy.
    for (auto [status, healthy] : std::vector<std::pair<int, bool>>{
             {200, true}, {204, true}, {299, true}, {401, false}, {503, false}, {302, false}}) {
        Fixture f;
        f.fake.script("GET /api/rag/health", Reply{.status = status, .body = "x"});
        auto result = f.client.check_rag_health();
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), healthy) << status;
        // The health check writes nothing to the console, whatever the outcome.
        EXPECT_TRUE(f.con.lines().empty());
        EXPECT_EQ(f.only_request().header("Authorization"), "Bearer tok-1");
    }
    velto::test::ClosedPort closed;
    AzureApiClient client(closed.url(), HttpTimeouts{});
    ASSERT_TRUE(client.set_auth_token("t").ok());
    // With no answer at all, the health check does return an error. This separates "the service
    // says no" from "the service can't be reached".
    EXPECT_EQ(client.check_rag_health().error().message, "Failed to check RAG health");
    EXPECT_EQ(client.query_rag_documents("q", {}, {}).error().message, "Failed to send RAG query");
    EXPECT_EQ(client.list_rag_documents({}, {}).error().message, "Failed to fetch documents");
    EXPECT_EQ(client.delete_document(1).error().message, "Failed to delete document");
    EXPECT_EQ(client.send_search_request("q", {}).error().message,
              "Failed to send search request to Azure Functions API");
    EXPECT_EQ(client.execute_remote_tool("t", "a", nullptr).error().message,
              "Failed to send tool execution request to Azure Functions API");
    // The usage call appends the cause of the failure, so only the start of its message is fixed;
    // the calls above return a constant text.
    EXPECT_TRUE(client.get_usage_stats().error().message.starts_with("Failed to connect to API: "));
}

// ---------------------------------------------------------------------------------------------

TEST(AzureSearch, RequestsAndAnswers) {
    Fixture f;
    f.fake.script(
        "POST /api/search",
        Reply{
            .body =
                R"({"organic":[{"title":"t","link":"l","snippet":"s","extra":1}],"answerBox":{"z":1,"a":2}})"});
    // A result count of 0 is sent as numResults 0, while nullopt in the next call leaves the field
    // out.
    auto answer = f.client.send_search_request("say \"hi\"\n", 0);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Unknown fields such as "extra" are dropped, absent optional ones are written as null, and
    // the keys of the free-form answerBox come out sorted.
    EXPECT_EQ(
        records::write_search_response(answer.value()),
        R"({"organic":[{"title":"t","link":"l","snippet":"s","date":null,"position":null}],"answerBox":{"a":2,"z":1},"knowledgeGraph":null,"search_parameters":null})");
    ASSERT_TRUE(f.client.send_search_request("q", std::nullopt).ok());
    auto requests = f.fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"query":"say \"hi\"\n","numResults":0})");
    EXPECT_EQ(requests[1].body, R"({"query":"q"})");
    EXPECT_TRUE(is_request_id(requests[0].header("X-Request-Id")));
    EXPECT_NE(requests[0].header("X-Request-Id"), requests[1].header("X-Request-Id"));
    // The console gets the query as typed, with real quotes and a real newline, while the request
    // body carries it escaped.
    EXPECT_EQ(f.con.outputs().at(0),
              "[Azure API Client] Sending search request for query: say \"hi\"\n");
    EXPECT_EQ(f.con.outputs().at(1), "[Azure API Client] Search completed with 1 results");

    struct Case {
        Reply reply;
        std::string error;
    };
    // A search succeeds only on 200. The parser also rejects a null result list and a negative
    // position.
    const std::vector<Case> cases = {
        {Reply{.status = 401}, "Authentication failed. Please sign in again."},
        {Reply{.status = 500, .body = "oops"},
         "Search request failed: " + std::string(k_unavailable) +
             " (Status: 500 Internal Server Error)"},
        {Reply{.status = 201, .body = "{}"},
         "Search request failed: " + std::string(k_unavailable) + " (Status: 201 Created)"},
        {Reply{.body = R"({"organic":null})"}, "Failed to parse search response"},
        {Reply{.body = R"({"organic":[{"title":"t","link":"l","snippet":"s","position":-1}]})"},
         "Failed to parse search response"},
    };
    for (const auto& c : cases) {
        Fixture g;
        g.fake.script("POST /api/search", c.reply);
        auto failed = g.client.send_search_request("q", std::nullopt);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message, c.error);
    }
}

// The tool name becomes one segment of the path, so every character that could change the
// structure of the URL must be percent-encoded.
TEST(AzureTools, PathsBodiesAndAnswers) {
    struct Case {
        std::string name;
        std::string path;
    };
    // A bare slash would add a segment, ".." could be resolved away as a parent directory, and "?"
    // or "#" would end the path. The space becomes "%20" here, not "+" as in the upload's query
    // string.
    const std::vector<Case> cases = {
        {"web_search-2", "/api/tools/web_search-2/execute"},
        {"a/b c", "/api/tools/a%2Fb%20c/execute"},
        {"..", "/api/tools/%2E%2E/execute"},
        {"q?x#y", "/api/tools/q%3Fx%23y/execute"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("POST /api/tools/{name}/execute",
                      Reply{.body = R"({"z":1,"a":{"y":2,"b":3}})"});
        // The parameters are written with sorted keys and plain numbers: b, a with 2.50 leaves as
        // a, b with 2.5.
        auto answer = f.client.execute_remote_tool(c.name, "run", json{{"b", 1}, {"a", 2.50}});
        ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message;
        // Sorting applies at every level of the answer, including the nested object.
        EXPECT_EQ(records::dump_json(answer.value()), R"({"a":{"b":3,"y":2},"z":1})");
        auto r = f.only_request();
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.body, R"({"action":"run","parameters":{"a":2.5,"b":1}})");
        EXPECT_TRUE(is_request_id(r.header("X-Request-Id")));
        EXPECT_EQ(r.header_count("Content-Type"), 1u);
    }
    struct Failure {
        Reply reply;
        std::string error;
    };
    // For a 404 the service's own message is ignored and the tool is named as the caller wrote it,
    // not encoded. A second JSON value after the first makes the answer unreadable. The 400 case
    // shows the nested error message being lifted into the text.
    const std::vector<Failure> failures = {
        {Reply{.status = 404, .body = R"({"message":"own"})"},
         "Tool 'a/b' not found. Please check the tool name."},
        {Reply{.status = 401}, "Authentication failed. Please sign in again."},
        {Reply{.body = ""}, "Failed to parse tool execution response"},
        {Reply{.body = "{} {}"}, "Failed to parse tool execution response"},
        {Reply{.status = 204},
         "Tool execution failed: " + std::string(k_unavailable) + " (Status: 204 No Content)"},
        {Reply{.status = 400, .body = R"({"error":{"message":"bad action"}})"},
         "Tool execution failed: Service error: bad action (Status: 400 Bad Request)"},
    };
    for (const auto& c : failures) {
        Fixture f;
        f.fake.script("POST /api/tools/{name}/execute", c.reply);
        auto answer = f.client.execute_remote_tool("a/b", "run", nullptr);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.error);
        // Null parameters are sent as an explicit null, not left out, and the body is the same
        // whatever the answer turns out to be.
        EXPECT_EQ(f.only_request().body, R"({"action":"run","parameters":null})");
    }
}

// Checks which usage records are accepted, how they are written again and which message each
// failure gives.
TEST(AzureUsage, AnswersAndFailures) {
    struct Case {
        Reply reply;
        std::optional<std::string> written;  // the record as the page gets it, or
        std::string error;
    };
    // A record may also come as an array, read by position. The percentage is a floating value, so
    // 10 is written as 10.0. Token counts must be whole and fit a signed 32-bit integer: 10.5
    // fails, and so does 3,000,000,000, which is above 2,147,483,647. A missing field fails too.
    // Status errors carry no prefix naming the call, unlike those of search or tools.
    const std::vector<Case> cases = {
        {Reply{
             .body =
                 R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10,"x":1})"},
         R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10.0})",
         ""},
        {Reply{.body = R"(["u",10,100,90,10])"},
         R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10.0})",
         ""},
        {Reply{
             .body =
                 R"({"userId":"u","tokensUsed":10.5,"tokenLimit":100,"remainingTokens":90,"usagePercentage":1})"},
         std::nullopt, "Failed to parse usage stats"},
        {Reply{
             .body =
                 R"({"userId":"u","tokensUsed":3000000000,"tokenLimit":100,"remainingTokens":90,"usagePercentage":1})"},
         std::nullopt, "Failed to parse usage stats"},
        {Reply{.body = R"({"userId":"u","tokensUsed":1,"tokenLimit":100,"usagePercentage":1})"},
         std::nullopt, "Failed to parse usage stats"},
        {Reply{.status = 401}, std::nullopt, "Authentication failed. Please sign in again."},
        {Reply{.status = 201, .body = "{}"}, std::nullopt,
         std::string(k_unavailable) + " (Status: 201 Created)"},
        {Reply{.status = 500, .body = R"({"error":{"message":"plain"}})"}, std::nullopt,
         "Service error: plain (Status: 500 Internal Server Error)"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.fake.script("GET /api/usage", c.reply);
        auto usage = f.client.get_usage_stats();
        // This has to be fatal: the branches below read either the value or the error, and only
        // one of them is present.
        ASSERT_EQ(usage.ok(), c.written.has_value()) << c.reply.body;
        if (c.written) {
            EXPECT_EQ(records::to_text(usage.value()), *c.written);
        } else {
            EXPECT_EQ(usage.error().message, c.error);
        }
        auto r = f.only_request();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/api/usage");
        EXPECT_TRUE(is_request_id(r.header("X-Request-Id")));
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    }
}

}  // namespace
}  // namespace velto::azure
