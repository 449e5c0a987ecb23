// Reading a streamed chat reply, piece by piece, without the network.

#include "chat/azure_api/stream.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velto::azure {
namespace {

using testing::CapturedConsole;
using testing::Emitted;
using testing::EventLog;

// The console lines and events are copies taken after the reader has finished, so a test can
// inspect them once the recorders in read_pieces are gone.
struct Outcome {
    Result<ChatStreamResult> result;
    std::vector<Emitted> events;
    std::vector<testing::Line> lines;
};

// Runs one reader over the pieces in order and ends it with a single finish. The pieces stand for
// network reads, so they may end anywhere, even inside a character. With empty_allowed false, a
// body without a closing chunk gives a failed result; with true it gives a successful one.
Outcome read_pieces(const std::vector<std::string>& pieces, bool empty_allowed = false) {
    // The recorders come before the reader because the console and events it is given point back
    // into them; locals are destroyed in reverse order, so the recorders go last.
    CapturedConsole con;
    EventLog log;
    Console console = con.console();
    Events events = log.events();
    ChatStreamReader reader(events, console);
    for (const auto& piece : pieces)
        reader.feed(piece);
    // finish has to run before the events and lines are copied: a last line without a line feed is
    // complete only now, and what it emits or prints must be in the Outcome.
    auto result = reader.finish(empty_allowed);
    return Outcome{std::move(result), log.all(), con.lines()};
}

// Keeps the reply text events in order and drops others, such as content-safety-warning, whose
// payload is also a string and would otherwise pass for reply text.
std::vector<std::string> contents(const std::vector<Emitted>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.event == "azure-chat-stream-chunk")
            out.push_back(e.payload.get<std::string>());
    return out;
}

// Multi-byte characters on purpose: every split point falls once inside one of them.
const std::string k_sample =
    "data: {\"content\":\"Grü\",\"done\":false}\n"
    "\r\n"
    "event: ping\n"
    ": comment\n"
    "data:{\"content\":\"no blank\",\"done\":false}\n"
    "data: {\"content\":\"ße 😀\",\"done\":false}\r\n"
    "data: {\"done\":true,\"inputTokens\":12,\"outputTokens\":3,\"totalTokens\":15}\n";

TEST(AzureStream, EverySplitOfTheSampleGivesTheSameResult) {
    // The bound is inclusive so that both extremes are tried: cut 0 gives an empty first piece,
    // and cut equal to the size gives an empty second one, for which substr still returns an empty
    // string.
    for (std::size_t cut = 0; cut <= k_sample.size(); ++cut) {
        auto out = read_pieces({k_sample.substr(0, cut), k_sample.substr(cut)});
        // An assertion, not an expectation, because the lines below read through the result, which
        // holds a value only on success. The first failing cut therefore ends the whole test.
        ASSERT_TRUE(out.result.ok()) << "cut " << cut;
        // The text "no blank" must be absent: its line has no space after "data:", so it does not
        // count as a data line. The reply is just the two other contents joined, "Grü" and "ße 😀".
        EXPECT_EQ(out.result->content, "Grüße 😀") << "cut " << cut;
        EXPECT_EQ(contents(out.events), (std::vector<std::string>{"Grü", "ße 😀"})) << cut;
        EXPECT_EQ(out.result->input_tokens, 12);
        EXPECT_EQ(out.result->output_tokens, 3);
        EXPECT_EQ(out.result->total_tokens, 15);
        // No chunk in the sample has a tool_calls field, so the optional stays unset, which
        // differs from a list that is present but empty.
        EXPECT_FALSE(out.result->tool_calls.has_value());
        // The blank line, the event line, the comment line and the line without a space are
        // skipped silently. An error here would mean one was parsed as a chunk, or that a cut
        // damaged a real one.
        for (const auto& line : out.lines)
            EXPECT_FALSE(line.error) << cut << ": " << line.text;
    }
}

// The hardest split: each multi-byte character arrives over several feeds and no piece but a lone
// line feed ends a line, so the reader has to hold bytes back until the line is whole.
TEST(AzureStream, OneByteAtATime) {
    std::vector<std::string> pieces;
    for (char c : k_sample)
        pieces.emplace_back(1, c);
    auto out = read_pieces(pieces);
    ASSERT_TRUE(out.result.ok());
    EXPECT_EQ(out.result->content, "Grüße 😀");
}

// Each case fixes the reply text, the emitted chunks and the exact console output together. An
// unreadable chunk costs two error lines, the reason and the raw JSON, and the stream goes on.
// Columns count from 1 within the JSON, after the "data: " prefix: {"content":"lost"} is 18 bytes
// long, and the missing field is noticed at its closing brace, column 18.
TEST(AzureStream, LinesAndTheirConsole) {
    struct Case {
        const char* name;
        std::string body;
        std::string content;  // reply text
        std::vector<std::string> emitted;
        std::vector<testing::Line> lines;
    };
    const std::string closing = "data: {\"done\":true}\n";
    // The token counts print as 0 because the closing chunk used with this line names none of
    // them.
    const std::string stream_complete =
        "[Azure API Client] Stream complete. Tokens: input=0, output=0, total=0";
    const std::vector<Case> cases = {
        {"unreadable chunk: no done",
         "data: {\"content\":\"lost\"}\n" + closing,
         "",
         {},
         {{true,
           "[Azure API Client] ⚠️ Failed to parse streaming chunk: missing field `done` at "
           "line "
           "1 column 18"},
          {true, "[Azure API Client] Raw JSON: {\"content\":\"lost\"}"},
          {false, stream_complete}}},
        {"done marker is unreadable",
         closing + "data: [DONE]\n",
         "",
         {},
         {{false, stream_complete},
          {true,
           "[Azure API Client] ⚠️ Failed to parse streaming chunk: expected value at line 1 "
           "column 2"},
          {true, "[Azure API Client] Raw JSON: [DONE]"}}},
        {"closing chunk's content is not used",
         "data: {\"content\":\"a\",\"done\":false}\ndata: {\"content\":\"b\",\"done\":true}\n",
         "a",
         {"a"},
         {{false, stream_complete}}},
        {"content after the closing chunk still counts; the second closing chunk replaces",
         "data: {\"done\":true,\"inputTokens\":5,\"outputTokens\":6,\"totalTokens\":11}\n"
         "data: {\"content\":\"late\",\"done\":false}\n"
         "data: {\"done\":true,\"totalTokens\":-4}\n",
         "late",
         {"late"},
         {{false, "[Azure API Client] Stream complete. Tokens: input=5, output=6, total=11"},
          {false, "[Azure API Client] Stream complete. Tokens: input=0, output=0, total=-4"}}},
        {"empty content is emitted",
         "data: {\"content\":\"\",\"done\":false}\n" + closing,
         "",
         {""},
         {{false, stream_complete}}},
        {"fraction in a count makes the closing chunk unreadable",
         "data: {\"done\":true,\"inputTokens\":12.0}\n",
         "",
         {},
         {{true,
           "[Azure API Client] ⚠️ Failed to parse streaming chunk: invalid type: floating "
           "point "
           "`12.0`, expected i32 at line 1 column 31"},
          {true, "[Azure API Client] Raw JSON: {\"done\":true,\"inputTokens\":12.0}"}}},
    };
    for (const auto& c : cases) {
        // Empty replies are allowed here because the fraction case has no readable closing chunk;
        // without the flag its result would be a failure and the assertion below would stop the
        // table.
        auto out = read_pieces({c.body}, true);
        ASSERT_TRUE(out.result.ok()) << c.name;
        EXPECT_EQ(out.result->content, c.content) << c.name;
        EXPECT_EQ(contents(out.events), c.emitted) << c.name;
        // Lines compare by stream as well as text, and in order, so a message moved from standard
        // error to standard output also fails.
        EXPECT_EQ(out.lines, c.lines) << c.name;
    }
}

TEST(AzureStream, ToolCallListsAndFilter) {
    const std::string call =
        R"({"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}})";
    const std::string call2 =
        R"({"id":"c2","type":"function","function":{"name":"g","arguments":"{\"a\":1}"}})";
    // Four chunks in turn: text with two calls, a list with one call, a null list, and a closing
    // chunk with a finish reason. The second list replaces the first instead of adding to it, and
    // null leaves the stored list alone, so one call, c2, remains.
    const std::string body = "data: {\"content\":\"x\",\"tool_calls\":[" + call + "," + call2 +
                             "],\"done\":false}\n" + "data: {\"tool_calls\":[" + call2 +
                             "],\"done\":false}\n" +
                             "data: {\"tool_calls\":null,\"done\":false}\n" +
                             "data: {\"finish_reason\":\"content_filter\",\"done\":true}\n";
    auto out = read_pieces({body});
    ASSERT_TRUE(out.result.ok()) << out.result.error().message;
    ASSERT_TRUE(out.result->tool_calls.has_value());
    ASSERT_EQ(out.result->tool_calls->size(), 1u);
    EXPECT_EQ(out.result->tool_calls->at(0).id, "c2");
    // The arguments stay a string holding JSON text: one level of escaping is removed, and the
    // inner object is not parsed.
    EXPECT_EQ(out.result->tool_calls->at(0).function.arguments, "{\"a\":1}");
    EXPECT_EQ(out.result->content, "x");
    // The filter adds a warning event after the text; the "x" already sent is not taken back, and
    // the result is still a success.
    const std::vector<Emitted> expected_events = {
        {"azure-chat-stream-chunk", json("x")},
        {"content-safety-warning",
         json("The AI's response was filtered for safety. The model attempted to generate "
              "content that violates safety guidelines.")}};
    EXPECT_EQ(out.events, expected_events);
    // The null list prints nothing, so there are two "Received chunk" groups for three chunks that
    // name tool_calls. The finish reason and the filter notice come before the completion line,
    // and all of it goes to standard output.
    const std::vector<testing::Line> expected_lines = {
        {false, "[Azure API Client] 🛠️  Received chunk with tool_calls!"},
        {false, "[Azure API Client] 📋 Tool calls received: 2 calls"},
        {false, "[Azure API Client]   - f (id: c1)"},
        {false, "[Azure API Client]   - g (id: c2)"},
        {false, "[Azure API Client] 🛠️  Received chunk with tool_calls!"},
        {false, "[Azure API Client] 📋 Tool calls received: 1 calls"},
        {false, "[Azure API Client]   - g (id: c2)"},
        {false, "[Azure API Client] Finish reason: content_filter"},
        {false, "[Azure API Client] ⚠️  Content filter triggered on LLM output"},
        {false, "[Azure API Client] Stream complete. Tokens: input=0, output=0, total=0"},
    };
    EXPECT_EQ(out.lines, expected_lines);

    // An empty list replaces an earlier one.
    auto emptied = read_pieces({"data: {\"tool_calls\":[" + call +
                                "],\"done\":false}\n"
                                "data: {\"tool_calls\":[],\"done\":false}\n"
                                "data: {\"done\":true}\n"});
    ASSERT_TRUE(emptied.result.ok());
    // Both checks matter: the optional is set, since a list did arrive, and that list is empty.
    // Treating an empty list like null would leave c1 here.
    ASSERT_TRUE(emptied.result->tool_calls.has_value());
    EXPECT_TRUE(emptied.result->tool_calls->empty());

    // A call with its arguments as an object makes the whole chunk unreadable, content too.
    auto bad =
        read_pieces({"data: {\"content\":\"gone\",\"tool_calls\":[{\"id\":\"c\",\"type\":"
                     "\"function\",\"function\":{\"name\":\"f\",\"arguments\":{}}}],"
                     "\"done\":false}\ndata: {\"done\":true}\n"});
    // The readable closing chunk still ends the stream properly, so losing one chunk does not fail
    // the reply.
    ASSERT_TRUE(bad.result.ok());
    EXPECT_EQ(bad.result->content, "");
    EXPECT_FALSE(bad.result->tool_calls.has_value());
    EXPECT_TRUE(bad.events.empty());
}

TEST(AzureStream, EndOfBodyRules) {
    // The last line without its line feed is still read.
    auto unterminated = read_pieces(
        {"data: {\"content\":\"wo\",\"done\":false}\ndata: {\"content\":\"rd\",\"done\":false}\n"
         "data: {\"done\":true,\"inputTokens\":12,\"outputTokens\":3,\"totalTokens\":15}"});
    ASSERT_TRUE(unterminated.result.ok());
    // Two chunks, "wo" and "rd", are joined without a separator, and the unterminated closing line
    // still supplies its token counts.
    EXPECT_EQ(unterminated.result->content, "word");
    EXPECT_EQ(unterminated.result->total_tokens, 15);

    // No closing chunk: a failure, not an empty success.
    for (const std::string& body :
         {std::string(""), std::string("data: {\"content\":\"half\",\"done\":false}\n"),
          std::string("event: x\n\n")}) {
        // The default flag applies, so even the body that already delivered "half" is a failure:
        // receiving text does not stand in for the closing chunk.
        auto out = read_pieces({body});
        ASSERT_FALSE(out.result.ok()) << body;
        EXPECT_EQ(out.result.error().message,
                  "The reply ended before the service finished it. Please try again.");
    }
    // A 204 answer has no body at all: an empty reply.
    auto no_content = read_pieces({}, true);
    ASSERT_TRUE(no_content.result.ok());
    EXPECT_EQ(no_content.result->content, "");
}

TEST(AzureStream, RawExcerptIsCutAtAWholeCharacter) {
    // The opening {"content":" takes 12 bytes, and 12 + 187 = 199 puts "é" at bytes 199 and 200,
    // so a cut after 200 bytes would keep half of it. The closing brace is left out on purpose:
    // only an unreadable chunk prints the raw excerpt.
    std::string json_text =
        "{\"content\":\"" + std::string(187, 'a') + "é" + std::string(50, 'b') + "\"";
    // Byte 199 is the first byte of "é": the excerpt stops before it.
    ASSERT_EQ(json_text.substr(199, 2), "é");
    auto out = read_pieces({"data: " + json_text + "\n"}, true);
    // The first line is the parse error and the second the excerpt. The size is asserted first
    // because the next line indexes into the list.
    ASSERT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[1].text, "[Azure API Client] Raw JSON: " + json_text.substr(0, 199));
}

// Trimming covers the no-break space, the ideographic space and the line separator as well as
// ASCII blanks, at both ends only: the space inside "data: x" stays. Text that is all blanks
// becomes empty, and a lone multi-byte letter comes back whole.
TEST(AzureStream, UnicodeTrim) {
    EXPECT_EQ(trim_unicode("\u00a0\u3000 data: x \r\u2028"), "data: x");
    EXPECT_EQ(trim_unicode("   "), "");
    EXPECT_EQ(trim_unicode("é"), "é");
}

}  // namespace
}  // namespace velto::azure
