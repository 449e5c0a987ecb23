// The client's pure pieces: masking, list form, stderr levels, trimming, request lines.

#include <gtest/gtest.h>

#include "mcp/client.hpp"

namespace velto::mcp {
namespace {

using Args = std::vector<std::string>;

// A bare flag hides the argument that follows it, and an inline value is replaced after its equals
// sign. The flag is matched without regard to case, but its own spelling stays: "--PASSWORD" is
// not rewritten.
TEST(McpMasking, PasswordArguments) {
    struct Case {
        Args in, out;
    };
    // In the third row the second "--password" is taken as the value of the first, so it becomes
    // "***" and "x" stays readable. A flag at the end of the list has nothing to hide and adds no
    // element.
    const Case cases[] = {
        {{"-a", "b", "--password", "pw"}, {"-a", "b", "--password", "***"}},
        {{"--password"}, {"--password"}},
        {{"--password", "--password", "x"}, {"--password", "***", "x"}},
        {{"--password=pw", "--PASSWORD", "pw2"}, {"--password=***", "--PASSWORD", "***"}},
        {{"--username", "u"}, {"--username", "u"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_password_args(c.in), c.out) << list_form(c.in);
}

// Quoting each argument keeps "b c" apart from two arguments "b" and "c".
TEST(McpMasking, ListForm) {
    EXPECT_EQ(list_form({}), "[]");
    EXPECT_EQ(list_form({"a", "b c"}), R"(["a", "b c"])");
    // The expected side is a raw string, so its backslashes are literal: one quote gains a
    // backslash and one backslash becomes two.
    EXPECT_EQ(list_form({"q\"uote", "back\\slash"}), R"(["q\"uote", "back\\slash"])");
}

TEST(McpMasking, ApiKeys) {
    struct Case {
        std::string key, masked;
    };
    // Up to eight characters, a star stands for each one. Longer keys keep four at either end
    // around at least eight stars: the nine-letter key gives 4 + 8 + 4 = 16 characters, which
    // hides its true length, and the twenty-letter key gets 20 - 8 = 12 stars.
    const Case cases[] = {
        {"", ""},
        {"abcde", "*****"},
        {"abcdefgh", "********"},
        {"abcdefghi", "abcd********fghi"},
        {"0123456789", "0123********6789"},
        {"abcdefghijklmnopqrst", "abcd************qrst"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
    // Cuts inside a character move to its boundary: the result stays valid UTF-8.
    std::string masked = mask_api_key(
        "ab\xC3\xA9"
        "cdefgh\xC3\xA9");
    EXPECT_TRUE(masked.starts_with("ab"));
    EXPECT_TRUE(masked.ends_with("\xC3\xA9"));
    // \xC3 opens a two-byte character, so a star right after it would mean that the character had
    // been split.
    EXPECT_EQ(masked.find("\xC3*"), std::string::npos);
}

TEST(McpMasking, RequestRenderingForTheLog) {
    struct Case {
        const char* name;
        json params;
        std::string rendering;
    };
    // "apiKey" is masked only inside "arguments" and only when it is a string: the number 5 and
    // the member directly under params stay as they are. "Password" is found whatever its case,
    // and a list of strings follows the argument rule, flag and value apart or joined.
    const Case cases[] = {
        {"api key",
         {{"arguments", {{"apiKey", "0123456789"}}}, {"name", "t"}},
         R"({"jsonrpc":"2.0","id":"req_1","method":"tools/call","params":{"arguments":{"apiKey":"0123********6789"},"name":"t"}})"},
        {"numeric api key",
         {{"arguments", {{"apiKey", 5}}}, {"name", "t"}},
         R"({"jsonrpc":"2.0","id":"req_1","method":"tools/call","params":{"arguments":{"apiKey":5},"name":"t"}})"},
        {"api key outside arguments",
         {{"apiKey", "0123456789"}},
         R"({"jsonrpc":"2.0","id":"req_1","method":"tools/call","params":{"apiKey":"0123456789"}})"},
        {"password member",
         {{"arguments", {{"Password", "pw"}, {"user", "u"}}}},
         R"({"jsonrpc":"2.0","id":"req_1","method":"tools/call","params":{"arguments":{"Password":"***","user":"u"}}})"},
        {"password in an argument list",
         {{"arguments", {{"argv", {"--password", "pw", "--password=x"}}}}},
         R"({"jsonrpc":"2.0","id":"req_1","method":"tools/call","params":{"arguments":{"argv":["--password","***","--password=***"]}}})"},
    };
    for (const auto& c : cases) {
        Request request{
            .jsonrpc = "2.0", .id = json("req_1"), .method = "tools/call", .params = c.params};
        EXPECT_EQ(format_request_for_log(request), c.rendering) << c.name;
    }
}

// The log's JSON and argument masking hides every name of the shared rule set, those that the
// backend console alone hid before included.
TEST(McpMasking, SharedSecretNames) {
    struct Case {
        json in, shown;
    };
    // A secret's value is hidden whatever its type, so 7 turns into a string of stars, but null
    // stays null. Names are not matched by their ending alone: "monkey" is left as it is. In the
    // last row the flag comes back in lower case, unlike in mask_password_args.
    const Case cases[] = {
        {{{"AccountKey", "k"}, {"sig", "s"}, {"user", "u"}},
         {{"AccountKey", "***"}, {"sig", "***"}, {"user", "u"}}},
        {{{"x-api-key", "k"}, {"Authorization", "Basic x"}},
         {{"x-api-key", "***"}, {"Authorization", "***"}}},
        {{{"nested", {{"client_secret", 7}, {"passwd", nullptr}}}},
         {{"nested", {{"client_secret", "***"}, {"passwd", nullptr}}}}},
        // "code" is a secret only in a URL's "code=...", never as a JSON member
        {{{"code", "Throttled"}, {"monkey", "banana"}},
         {{"code", "Throttled"}, {"monkey", "banana"}}},
        {{{"argv", {"--api-key", "k", "--token=t", "--user", "u"}}},
         {{"argv", {"--api-key", "***", "--token=***", "--user", "u"}}}},
        {"--Client_Secret=abc", "--client_secret=***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask_secrets(c.in), c.shown) << c.in.dump();
    // This returns the secrets themselves, in order. The empty password is left out, and "u"
    // belongs to no secret name.
    EXPECT_EQ(secret_values({"--api-key", "k1", "--token=t1", "--password", "", "--user", "u"}),
              (Args{"k1", "t1"}));
}

TEST(McpWireLines, ParamsAreLeftOutWhenAbsent) {
    EXPECT_EQ(
        request_line({.jsonrpc = "2.0", .id = json("req_2"), .method = "tools/list", .params = {}}),
        R"({"jsonrpc":"2.0","id":"req_2","method":"tools/list"})");
    // Members inside params come out sorted by name, so "arguments" precedes "name" although it
    // was given second. An empty arguments object is still sent; only absent params are dropped.
    EXPECT_EQ(
        request_line({.jsonrpc = "2.0",
                      .id = json("req_3"),
                      .method = "tools/call",
                      .params = json{{"name", "n"}, {"arguments", json::object()}}}),
        R"({"jsonrpc":"2.0","id":"req_3","method":"tools/call","params":{"arguments":{},"name":"n"}})");
}

TEST(McpServerLog, StderrLevels) {
    struct Case {
        const char* line;
        ServerLevel level;
    };
    // The first bracketed part decides, so a later "[DEBUG]" changes nothing, and a "]" that comes
    // before the "[" does not count. Case, padding and a time in front of the level do not matter.
    // Text that names no level falls back to info.
    const Case cases[] = {
        {"[INFO] started", ServerLevel::info},
        {"2024-05-01 [12:00:01 warning] disk low", ServerLevel::warn},
        {"[main] ready", ServerLevel::info},
        {"[12:00 main] ready", ServerLevel::info},
        {"[ERROR] x [DEBUG]", ServerLevel::error},
        {"[]", ServerLevel::info},
        {"x] y [ERROR", ServerLevel::info},
        {"[ err ]", ServerLevel::error},
        {"[FTL] boom", ServerLevel::error},
        {"[wrn] hm", ServerLevel::warn},
        {"[trc] fine", ServerLevel::debug},
        {"[DBG]", ServerLevel::debug},
        {"no brackets at all", ServerLevel::info},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stderr_level(c.line), c.level) << c.line;
}

TEST(McpServerLog, TrimmedLines) {
    struct Case {
        std::string in, out;
    };
    // Trimming covers Unicode spaces as well as ASCII ones, and an inner space stays. A byte that
    // is not valid UTF-8, such as \xFF or a \xC3 without its second byte, becomes U+FFFD and
    // counts as text, so trimming stops there.
    const Case cases[] = {
        {"  a b \r", "a b"},
        {"\t\n", ""},
        {"\u00A0\u3000x\u2003", "x"},
        {"\u00E9", "\u00E9"},
        {" \xFF x\xC3 ", "\uFFFD x\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velto::mcp
