// Each record's own rules: keys, aliases, defaults, how absent fields are written.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "outcome.hpp"

namespace velto::records::testing {
namespace {

// Serves as input and as expected output, so it has to stay exactly as the writer puts it: members
// in record order, no spaces, none of the optional members. The case with a null yearPublished and
// the unknown keys doc_type and created_at expects this text, and the document list test splices
// it into both sides.
constexpr std::string_view summary_min =
    R"({"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c"})";
constexpr std::string_view source_min =
    R"({"documentId":1,"title":"t","relevanceScore":0.5,"snippet":"s"})";
// Holds all five members in the order the writer uses, because its case expects the same text
// back. Reordering them here would break that comparison, not the read.
constexpr std::string_view manifest_ok =
    R"({"version":"0.2.0","releaseDate":"2024-05-01","notes":"n","msiUrl":"https://x/a.msi","size":7})";

// Whole-text reads, each written back when it reads.
const Case text_cases[] = {
    // tool calls
    {"ToolCall", R"({"id":"c1","function":{"name":"n","arguments":"{}"}})",
     "error: missing field `type` at line 1 column 52"},
    {"ToolCall", R"({"id":"c1","type":"other","function":{"name":"n","arguments":"{}"}})",
     R"({"id":"c1","type":"other","function":{"name":"n","arguments":"{}"}})"},
    {"ToolCall", R"({"ID":"c1","Type":"function","Function":{}})",
     "error: missing field `id` at line 1 column 43"},
    {"ToolCall", R"(["c1","function",["n","{\"a\":1}"]])",
     R"({"id":"c1","type":"function","function":{"name":"n","arguments":"{\"a\":1}"}})"},
    {"ToolCall", R"(["c1","function"])",
     "error: invalid length 2, expected struct ToolCall with 3 elements at line 1 column 17"},
    {"ToolCall", R"({"id":"c1","type":"function","function":{"name":"n","arguments":{"a":1}}})",
     "error: invalid type: map, expected a string at line 1 column 64"},
    {"ToolCallFunction", R"(["n"])",
     "error: invalid length 1, expected struct ToolCallFunction with 2 elements at line 1 column "
     "5"},
    {"ToolCall", R"({"id":null})",
     "error: invalid type: null, expected a string at line 1 column 10"},
    // streamed chunks
    {"StreamingChatChunk", R"({"content":"x"})", "error: missing field `done` at line 1 column 15"},
    {"StreamingChatChunk", R"({"done":null})",
     "error: invalid type: null, expected a boolean at line 1 column 12"},
    {"StreamingChatChunk",
     R"({"done":true,"inputTokens":12,"outputTokens":-3,"totalTokens":null,"role":null})",
     R"({"done":true,"inputTokens":12,"outputTokens":-3})"},
    {"StreamingChatChunk", R"({"done":true,"inputTokens":12.0})",
     "error: invalid type: floating point `12.0`, expected i32 at line 1 column 31"},
    {"StreamingChatChunk", R"({"done":true,"totalTokens":2147483648})",
     "error: invalid value: integer `2147483648`, expected i32 at line 1 column 37"},
    {"StreamingChatChunk", R"({"done":false,"tool_calls":null,"finish_reason":"content_filter"})",
     R"({"done":false,"finish_reason":"content_filter"})"},
    {"StreamingChatChunk", R"({"done":false,"tool_calls":[]})",
     R"({"done":false,"tool_calls":[]})"},
    {"StreamingChatChunk",
     R"({"done":false,"content":"a","tool_calls":[{"id":"c","function":{"name":"n","arguments":"{}"}}]})",
     "error: missing field `type` at line 1 column 93"},
    {"StreamingChatChunk", "[DONE]", "error: expected value at line 1 column 2"},
    {"StreamingChatChunk", R"({"done":false,"done":true})",
     "error: duplicate field `done` at line 1 column 20"},
    // JSON-RPC
    {"JsonRpcError", R"({"code":-32700,"message":"Parse error"})",
     R"({"code":-32700,"message":"Parse error"})"},
    {"JsonRpcError", R"({"code":1,"message":"m","data":null})", R"({"code":1,"message":"m"})"},
    {"JsonRpcError", R"({"code":1.5,"message":"m"})",
     "error: invalid type: floating point `1.5`, expected i32 at line 1 column 11"},
    {"JsonRpcError", R"({"code":1})", "error: missing field `message` at line 1 column 10"},
    {"JsonRpcError", R"({"data":{}})", "error: missing field `code` at line 1 column 11"},
    {"JsonRpcError", R"([1,"m"])",
     "error: invalid length 2, expected struct JsonRpcError with 3 elements at line 1 column 7"},
    {"JsonRpcError", R"([1,"m",null])", R"({"code":1,"message":"m"})"},
    {"JsonRpcResponse", R"({"id":"req_1","result":{}})",
     "error: missing field `jsonrpc` at line 1 column 26"},
    {"JsonRpcResponse", R"({"jsonrpc":"2.0","id":null,"result":{"tools":[]},"method":"x"})",
     R"({"jsonrpc":"2.0","result":{"tools":[]}})"},
    {"JsonRpcResponse", R"({"jsonrpc":"2.0","id":"req_1","error":{"message":"m"}})",
     "error: missing field `code` at line 1 column 53"},
    {"JsonRpcResponse", R"({"jsonrpc":"2.0","id":7,"error":null})", R"({"jsonrpc":"2.0","id":7})"},
    // document list
    {"DocumentListResponse", R"({"documents":[],"total":0})", R"({"documents":[]})"},
    {"DocumentListResponse", "{}", "error: missing field `documents` at line 1 column 2"},
    {"DocumentListResponse", R"({"documents":null})",
     "error: invalid type: null, expected a sequence at line 1 column 17"},
    {"DocumentListResponse", R"({"documents":[5]})",
     "error: invalid type: integer `5`, expected struct DocumentSummary at line 1 column 15"},
    {"DocumentListResponse", R"({"documents":[],"documents":[]})",
     "error: duplicate field `documents` at line 1 column 27"},
    {"DocumentSummary",
     R"({"createdAt":"c","status":"s","totalChunks":2,"yearPublished":2019,"version":"v","standardType":"st","industry":"i","docType":"d","title":"t","id":1})",
     R"({"id":1,"title":"t","docType":"d","industry":"i","standardType":"st","version":"v","yearPublished":2019,"totalChunks":2,"status":"s","createdAt":"c"})"},
    {"DocumentSummary", R"({"id":1,"title":"t","yearPublished":"2019"})",
     R"(error: invalid type: string "2019", expected i32 at line 1 column 42)"},
    {"DocumentSummary", R"({"id":3000000000})",
     "error: invalid value: integer `3000000000`, expected i32 at line 1 column 16"},
    {"DocumentSummary", R"({"title":"t","totalChunks":2,"createdAt":"c"})",
     "error: missing field `id` at line 1 column 45"},
    {"DocumentSummary",
     R"({"id":1,"title":"t","yearPublished":null,"totalChunks":2,"status":"s","createdAt":"c","doc_type":"x","created_at":"y"})",
     std::string_view(summary_min)},
    // RAG answers: camelCase and PascalCase, written in camelCase
    {"RagQueryResponse",
     R"({"Answer":"a","Sources":[{"DocumentId":4,"Title":"t","RelevanceScore":1,"Snippet":"s","DocType":"d","StandardType":"st","Version":"v"}],"Confidence":"high","SuggestedQuestions":["q"]})",
     R"({"answer":"a","sources":[{"documentId":4,"title":"t","relevanceScore":1.0,"snippet":"s","docType":"d","standardType":"st","version":"v"}],"confidence":"high","suggestedQuestions":["q"]})"},
    {"SourceReference",
     R"({"documentId":1,"title":"t","Page":3,"Section":"x","relevanceScore":0,"snippet":"s"})",
     R"({"documentId":1,"title":"t","relevanceScore":0.0,"snippet":"s"})"},
    {"SourceReference",
     R"({"documentId":1,"title":"t","page":3,"section":"x","relevanceScore":0.87,"snippet":"s"})",
     R"({"documentId":1,"title":"t","page":3,"section":"x","relevanceScore":0.87,"snippet":"s"})"},
    {"SourceReference",
     R"({"documentId":1,"title":"t","page":null,"docType":null,"relevanceScore":0.87,"snippet":"s"})",
     R"({"documentId":1,"title":"t","relevanceScore":0.87,"snippet":"s"})"},
    {"SourceReference", R"({"documentId":1,"title":"t","relevanceScore":1e39,"snippet":"s"})",
     R"({"documentId":1,"title":"t","relevanceScore":null,"snippet":"s"})"},
    {"SourceReference", R"({"documentId":1,"title":"t","relevanceScore":null})",
     "error: invalid type: null, expected f32 at line 1 column 49"},
    {"SourceReference", R"({"page":3.0})",
     "error: invalid type: floating point `3.0`, expected i32 at line 1 column 11"},
    {"SourceReference", R"({"documentId":"12"})",
     R"(error: invalid type: string "12", expected i32 at line 1 column 18)"},
    {"SourceReference", R"({"documentId":1,"title":"t","relevanceScore":0.5})",
     "error: missing field `snippet` at line 1 column 49"},
    {"SourceReference", R"([1,"t",null,null,0.5,"s",null,null])",
     "error: invalid length 8, expected struct SourceReference with 9 elements at line 1 column "
     "35"},
    {"RagQueryResponse", R"({"answer":"a","sources":[],"suggestedQuestions":[]})",
     "error: missing field `confidence` at line 1 column 51"},
    {"RagQueryResponse", R"({"answer":"a","sources":[],"confidence":"c","suggestedQuestions":[]})",
     R"({"answer":"a","sources":[],"confidence":"c","suggestedQuestions":[]})"},
    {"RagQueryResponse", R"({"answer":"a","sources":null})",
     "error: invalid type: null, expected a sequence at line 1 column 28"},
    {"RagQueryResponse", R"({"answer":"a","ANSWER":"b","answer_text":1,"Answer":"c"})",
     "error: duplicate field `answer` at line 1 column 51"},
    // web search
    {"SearchResponse", "{}",
     R"({"organic":[],"answerBox":null,"knowledgeGraph":null,"search_parameters":null})"},
    {"SearchResponse", R"({"answer_box":{"a":1},"knowledge_graph":2})",
     R"({"organic":[],"answerBox":null,"knowledgeGraph":null,"search_parameters":null})"},
    {"SearchResponse", R"({"organic":null})",
     "error: invalid type: null, expected a sequence at line 1 column 15"},
    {"SearchResponse",
     R"({"answerBox":{"z":1,"a":{"y":null,"b":[true]}},"search_parameters":{"q":"x"}})",
     R"({"organic":[],"answerBox":{"a":{"b":[true],"y":null},"z":1},"knowledgeGraph":null,"search_parameters":{"q":"x"}})"},
    {"SearchResponse", "[]",
     "error: invalid length 1, expected struct SearchResponse with 4 elements at line 1 column 2"},
    {"SearchResponse", "[[]]",
     "error: invalid length 1, expected struct SearchResponse with 4 elements at line 1 column 4"},
    {"SearchResponse", "[[],{}]",
     "error: invalid length 2, expected struct SearchResponse with 4 elements at line 1 column 7"},
    {"SearchResponse", "[[],null,[1]]",
     R"({"organic":[],"answerBox":null,"knowledgeGraph":[1],"search_parameters":null})"},
    {"SearchResponse", "[[],null,null,{}]",
     R"({"organic":[],"answerBox":null,"knowledgeGraph":null,"search_parameters":{}})"},
    {"SearchResult", R"({"title":"t","link":"l"})",
     "error: missing field `snippet` at line 1 column 24"},
    {"SearchResult", R"({"title":"t","link":"l","snippet":"s"})",
     R"({"title":"t","link":"l","snippet":"s","date":null,"position":null})"},
    {"SearchResult", R"({"title":"t","link":"l","snippet":"s","position":4294967295})",
     R"({"title":"t","link":"l","snippet":"s","date":null,"position":4294967295})"},
    {"SearchResult", R"({"position":-1})",
     "error: invalid value: integer `-1`, expected u32 at line 1 column 14"},
    {"SearchResult", R"({"position":1.5})",
     "error: invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
    {"SearchResult", R"(["t","l","s"])",
     R"({"title":"t","link":"l","snippet":"s","date":null,"position":null})"},
    {"SearchResult", R"(["t","l","s","d"])",
     R"({"title":"t","link":"l","snippet":"s","date":"d","position":null})"},
    {"SearchResult", R"(["t","l"])",
     "error: invalid length 2, expected struct SearchResult with 5 elements at line 1 column 9"},
    {"SearchResult", R"({"date":null,"date":"x"})",
     "error: duplicate field `date` at line 1 column 19"},
    // upload metadata and answer
    {"DocumentMetadata", R"({"title":"a b&c"})", R"({"title":"a b&c"})"},
    {"DocumentMetadata", R"({"title":null})",
     "error: invalid type: null, expected a string at line 1 column 13"},
    {"DocumentMetadata", R"({"docType":""})", "error: missing field `title` at line 1 column 14"},
    {"DocumentMetadata", R"(["t",null,"i",null,null,2021])",
     R"({"title":"t","industry":"i","yearPublished":2021})"},
    {"DocumentMetadata", R"(["t",null,"i",null,null])",
     "error: invalid length 5, expected struct DocumentMetadata with 6 elements at line 1 column "
     "24"},
    {"DocumentUploadResponse", R"({"documentId":9,"title":"t","totalChunks":3,"status":"ok"})",
     "error: missing field `message` at line 1 column 58"},
    {"DocumentUploadResponse", R"([9,"t",3,"ok","done"])",
     R"({"documentId":9,"title":"t","totalChunks":3,"status":"ok","message":"done"})"},
    {"DocumentUploadResponse", R"({"documentId":9,"title":null})",
     "error: invalid type: null, expected a string at line 1 column 28"},
    // usage
    {"UsageInfo",
     R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10,"plan":"x"})",
     R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10.0})"},
    {"UsageInfo", R"(["u",10,100,90,10.5])",
     R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"remainingTokens":90,"usagePercentage":10.5})"},
    {"UsageInfo", R"({"userId":"u","tokensUsed":10,"tokenLimit":100,"usagePercentage":10})",
     "error: missing field `remainingTokens` at line 1 column 68"},
    {"UsageInfo", R"({"tokensUsed":10.5})",
     "error: invalid type: floating point `10.5`, expected i32 at line 1 column 18"},
    {"UsageInfo", R"({"tokensUsed":3000000000})",
     "error: invalid value: integer `3000000000`, expected i32 at line 1 column 24"},
    // release manifest
    {"UpdateManifest", std::string_view(manifest_ok),
     R"({"version":"0.2.0","releaseDate":"2024-05-01","notes":"n","msiUrl":"https://x/a.msi","size":7})"},
    {"UpdateManifest", R"({"size":7,"msiURL":"u","version":"v","releaseDate":"","notes":""})",
     "error: missing field `msiUrl` at line 1 column 65"},
    {"UpdateManifest", R"({"version":"v","releaseDate":"d","msiUrl":"u"})",
     "error: missing field `notes` at line 1 column 46"},
    {"UpdateManifest", R"({"version":"v","version":"w"})",
     "error: duplicate field `version` at line 1 column 24"},
    {"UpdateManifest", R"({"size":"7"})",
     R"(error: invalid type: string "7", expected u64 at line 1 column 11)"},
    {"UpdateManifest", R"({"notes":null})",
     "error: invalid type: null, expected a string at line 1 column 13"},
    {"UpdateManifest", R"(["v","d","n","u"])",
     "error: invalid length 4, expected struct UpdateManifest with 5 elements at line 1 column 17"},
    {"UpdateManifest", R"(["v","d","n","u",0,1])",
     "error: trailing characters at line 1 column 20"},
    {"UpdateManifest", R"(["v","d","n","u",18446744073709551615])",
     R"({"version":"v","releaseDate":"d","notes":"n","msiUrl":"u","size":18446744073709551615})"},
    {"UpdateManifest",
     R"({"version":"v","releaseDate":"d","notes":"n","msiUrl":"u","size":1} {"version":"w"})",
     "error: trailing characters at line 1 column 69"},
    {"UpdateManifest", "{\"version\":\"v\xC3\"}",
     "error: invalid unicode code point at line 1 column 15"},
    // the update record keeps snake_case keys
    {"UpdateInfo",
     R"({"version":"1","current_version":"0","release_date":"","notes":"","msi_url":"u","size":0})",
     R"({"version":"1","current_version":"0","release_date":"","notes":"","msi_url":"u","size":0})"},
    {"UpdateInfo", R"({"version":"1","currentVersion":"0"})",
     "error: missing field `current_version` at line 1 column 36"},
    {"UpdateInfo", R"({"size":-5})",
     "error: invalid value: integer `-5`, expected u64 at line 1 column 10"},
    {"UpdateInfo", R"({"size":5.0})",
     "error: invalid type: floating point `5.0`, expected u64 at line 1 column 11"},
    {"UpdateInfo", R"("x")",
     R"(error: invalid type: string "x", expected struct UpdateInfo at line 1 column 3)"},
};

// The column in an expected error tells how far the reader had got. A wrong scalar is reported
// once it has been taken: {"done":null} fails at column 12, the last letter of null. A missing
// field is known only at the closing brace: {"content":"x"} fails at column 15. A repeated field
// fails on its key, before its second value: {"done":false,"done":true} fails at column 20, the
// closing quote of the second key. Lengthening an input ahead of the failure therefore moves its
// expected column.
TEST(RecordsTables, WholeTextReadsAndWritesPerRecord) {
    // An accepted input is compared in the writer's form, which can differ from what was read:
    // PascalCase keys come back in camelCase and unknown keys are gone. Records may also arrive as
    // arrays, matched by position, and how short an array may be depends on the record:
    // SearchResult reads three of its five elements and writes date and position as null, while
    // SourceReference refuses eight of nine although the last one, version, is optional in the
    // object form.
    for (const Case& c : text_cases) {
        // Expecting rather than asserting lets the remaining cases run after a mismatch, and the
        // streamed record and input tell which row failed.
        EXPECT_EQ(run_text(c), c.expected) << c.record << " " << c.input;
    }
}

// Records that arrive as parsed trees: command arguments, tools/list elements.
const Case tree_cases[] = {
    {"Tool",
     R"({"name":"n","description":"d","inputSchema":{"type":"object"},"annotations":{},"title":"x"})",
     R"({"name":"n","description":"d","inputSchema":{"type":"object"}})"},
    {"Tool", R"({"name":"n","description":"d"})", "error: missing field `inputSchema`"},
    {"Tool", R"({"name":"n","description":"d","inputSchema":null})",
     R"({"name":"n","description":"d","inputSchema":null})"},
    {"Tool", R"({"name":"n","description":null,"inputSchema":{}})",
     "error: invalid type: null, expected a string"},
    {"Tool", R"(["n","d",{},4])", "error: invalid length 4, expected fewer elements in array"},
    {"Tool", R"(["n","d"])", "error: invalid length 2, expected struct Tool with 3 elements"},
    {"Tool", "42", "error: invalid type: integer `42`, expected struct Tool"},
    {"ChartData", R"({"chart_type":"bar","labels":["a"],"datasets":[]})",
     "error: missing field `title`"},
    {"ChartData", R"({"chart_type":"bar","labels":["a"],"datasets":[],"title":null})",
     "error: invalid type: null, expected a string"},
    {"ChartData",
     R"({"chart_type":"bar","labels":[],"datasets":[{"label":"l","data":[1,2.5,3],"fill":null}],"title":"t"})",
     R"({"chart_type":"bar","labels":[],"datasets":[{"label":"l","data":[1.0,2.5,3.0]}],"title":"t"})"},
    {"ChartData", R"(["pie",["a"],[["l",[1],["#fff"],"#000",true]],"t",null,"y"])",
     R"({"chart_type":"pie","labels":["a"],"datasets":[{"label":"l","data":[1.0],"background_color":["#fff"],"border_color":"#000","fill":true}],"title":"t","y_axis_label":"y"})"},
    {"ChartData", R"(["pie",["a"],[],"t",null])",
     "error: invalid length 5, expected struct ChartData with 6 elements"},
    {"ChartDataset", R"(["l",[1],null,null])",
     "error: invalid length 4, expected struct ChartDataset with 5 elements"},
    {"ChartDataset", R"(["l",[1],null,null,null,null])",
     "error: invalid length 6, expected fewer elements in array"},
    {"ChartDataset", R"({"label":"l","data":[1,null]})", "error: invalid type: null, expected f64"},
    {"ChartDataset", R"({"label":"l","data":[],"fill":"yes"})",
     R"(error: invalid type: string "yes", expected a boolean)"},
    {"TableData", R"({"headers":["a"],"rows":[["x",1]]})",
     "error: invalid type: integer `1`, expected a string"},
    {"TableData", R"({"headers":[],"rows":[],"caption":"c","id":3})",
     R"({"headers":[],"rows":[]})"},
    {"TableData", R"({"headers":["h"],"rows":[["a"],[]],"title":"t"})",
     R"({"headers":["h"],"rows":[["a"],[]],"title":"t"})"},
    {"DocumentMetadata", R"({"title":"t","yearPublished":2021.0})",
     "error: invalid type: floating point `2021.0`, expected i32"},
    {"DocumentMetadata", R"({"title":"t","yearPublished":2021,"docType":""})",
     R"({"title":"t","docType":"","yearPublished":2021})"},
    {"UpdateInfo",
     R"({"version":"1","current_version":"0","release_date":"d","notes":"n","msi_url":"u","size":1,"extra":true})",
     R"({"version":"1","current_version":"0","release_date":"d","notes":"n","msi_url":"u","size":1})"},
    {"UpdateInfo", R"({"version":"1"})", "error: missing field `current_version`"},
    {"UpdateInfo", R"({"version":"1","current_version":"0","release_date":"d","notes":null})",
     "error: invalid type: null, expected a string"},
    {"UpdateInfo", R"({"size":-1})", "error: invalid value: integer `-1`, expected u64"},
    {"UpdateInfo", "[]", "error: invalid length 0, expected struct UpdateInfo with 6 elements"},
    {"UpdateInfo", "null", "error: invalid type: null, expected struct UpdateInfo"},
};

// The messages match those of the text reader but carry no line and column, since a tree has no
// positions. Surplus array elements are the visible difference: as text, ["v","d","n","u",0,1]
// fails for the five-element UpdateManifest with trailing characters at the sixth element, whereas
// the tree ["n","d",{},4] for the three-element Tool is measured whole and reported as invalid
// length 4.
TEST(RecordsTables, TreeReadsPerRecord) {
    // The table has no case for a duplicate field, because parse_json has already kept the last
    // value of a repeated key by the time the record is read.
    for (const Case& c : tree_cases) {
        // The inputs here have to be valid JSON: one that parse_json refused would come out with
        // the "parse error: " prefix and not test the record.
        EXPECT_EQ(run_tree(c), c.expected) << c.record << " " << c.input;
    }
}

// A field's value type read from a tree on its own: the same reader, so the same texts as in a
// record (DocumentMetadata's yearPublished above).
TEST(RecordsTables, TreeReadsAFieldsValueTypeAlone) {
    // Generic because each call below yields a result of a different type. A read that succeeds
    // against expectation returns "read", which then shows up as an ordinary mismatch.
    const auto error_of = [](const auto& read) { return read ? "read" : read.error().message; };
    // The kind of the number decides, not its value: 2021.0 is a whole number, but the tree holds
    // it as floating point, and that is an invalid type for an integer field.
    EXPECT_EQ(error_of(from_json<std::int32_t>(json(2021.0))),
              "invalid type: floating point `2021.0`, expected i32");
    // 2147483648 is one more than the largest i32, 2147483647. It is of the right kind and only
    // out of range, so the message says invalid value rather than invalid type.
    EXPECT_EQ(error_of(from_json<std::int32_t>(json(2147483648U))),
              "invalid value: integer `2147483648`, expected i32");
    // The lower bound is checked in the same way: -1 is an integer, but does not fit u32 and must
    // not wrap round to 4294967295.
    EXPECT_EQ(error_of(from_json<std::uint32_t>(json(-1))),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(error_of(from_json<std::string>(json(5))),
              "invalid type: integer `5`, expected a string");
    // The first element reads and the second fails the whole vector. The message is the element's
    // own and does not say at which index it stood.
    EXPECT_EQ(error_of(from_json<std::vector<std::string>>(json::array({"a", 1}))),
              "invalid type: integer `1`, expected a string");
    // Messages call a JSON object a map and an array a sequence, so expected texts have to use
    // those words.
    EXPECT_EQ(error_of(from_json<std::vector<std::string>>(json::object())),
              "invalid type: map, expected a sequence");
    // Numbers are not taken for truth values: 1 is refused, not read as true.
    EXPECT_EQ(error_of(from_json<bool>(json(1))), "invalid type: integer `1`, expected a boolean");
    // The outer value() unwraps the successful read, and what is inside is an empty optional. Null
    // is thus a valid way to say that an optional field is absent, not a failure.
    EXPECT_EQ(from_json<std::optional<std::uint32_t>>(json(nullptr)).value(), std::nullopt);
    EXPECT_EQ(from_json<std::vector<std::int32_t>>(json::array({1, -2})).value(),
              (std::vector<std::int32_t>{1, -2}));
    // For a field of type json, null is a value like others. That is why Tool accepts
    // "inputSchema":null and writes it back, yet reports a missing field when the key is left out.
    EXPECT_EQ(from_json<json>(json(nullptr)).value(), json(nullptr));

    // A view is left in the tree, not copied, and fails as a text does.
    const json text = "a text";
    // The view points into the string that the tree owns, so the tree has to be a named variable
    // that outlives it. With a temporary json in its place, the view would dangle as soon as this
    // statement ended.
    const auto view = from_json<std::string_view>(text);
    ASSERT_TRUE(view.ok());
    // Comparing addresses is what proves that nothing was copied; comparing the characters would
    // pass for a copy too.
    EXPECT_EQ(view->data(), text.get_ref<const std::string&>().data());
    // A temporary tree does no harm here, because the read fails and no view into it is kept.
    EXPECT_EQ(error_of(from_json<std::string_view>(json(nullptr))),
              "invalid type: null, expected a string");
}

// Checks which members are left out and which are written empty, since the two mean different
// things in the request text: an unset member disappears, while an empty string, an empty list or
// an empty object stays.
TEST(RecordsTables, ChatRequestIsWrittenInItsFixedForm) {
    // messages is written even when it is empty, while tools that were never set leave no key
    // behind.
    EXPECT_EQ(write_chat_request({}), R"({"messages":[]})");
    // Here tools is set to a vector without elements, and the key appears with []. The writer must
    // go by whether the member is set, not by whether the list is empty.
    EXPECT_EQ(write_chat_request({.tools = std::vector<ToolDefinition>{}}),
              R"({"messages":[],"tools":[]})");

    // arguments is a string that happens to hold JSON, not a tree. It is therefore written as a
    // quoted string with its inner quotes escaped: {"query":"x"} becomes "{\"query\":\"x\"}" in
    // the request.
    const ToolCall call{.id = "c1",
                        .type = "function",
                        .function = {.name = "web_search", .arguments = R"({"query":"x"})"}};
    // The first two messages differ only in content, unset against empty, and have to come out as
    // {"role":"user"} and {"role":"user","content":""}. The last one has a name but no content, so
    // a tool message without content is written without that key as well.
    const ChatRequest request{
        .messages = {{.role = "user"},
                     {.role = "user", .content = ""},
                     {.role = "assistant",
                      .content = "Searching.",
                      .tool_calls = std::vector{call}},
                     {.role = "tool", .content = "done", .tool_call_id = "c1"},
                     {.role = "tool", .name = "n"}},
        .tools = std::vector<ToolDefinition>{
            {.type = "function",
             .function = {.name = "web_search",
                          .description = "Search \"the\" web",
                          .parameters = json{{"type", "object"},
                                             {"properties", json::object()},
                                             {"required", json::array({"query"})}}}}}};
    // The records' own members keep a fixed order, but parameters is a json object, which sorts
    // its keys. It is built as type, properties, required and written as properties, required,
    // type. The adjacent raw literals form one string, so the output has no break between them.
    EXPECT_EQ(
        write_chat_request(request),
        R"({"messages":[{"role":"user"},{"role":"user","content":""},)"
        R"({"role":"assistant","content":"Searching.","tool_calls":[{"id":"c1","type":"function","function":{"name":"web_search","arguments":"{\"query\":\"x\"}"}}]},)"
        R"({"role":"tool","content":"done","tool_call_id":"c1"},{"role":"tool","name":"n"}],)"
        R"("tools":[{"type":"function","function":{"name":"web_search","description":"Search \"the\" web","parameters":{"properties":{},"required":["query"],"type":"object"}}}]})");
}

// The reader has three outcomes that must stay distinct: a failure, an absent list for null, and a
// list that may be empty. Each case flattens them into one string: the bare message, "absent", or
// the debug texts in brackets.
TEST(RecordsTables, ToolCallListReader) {
    // Hides the namespace's Case inside this test: the reader is fixed here, so a row needs no
    // record name.
    struct Case {
        std::string_view input, expected;
    };
    // A wrong object is noticed before it is consumed, so {} is reported at column 0, while null
    // in [null] has been taken and gives column 5. In the unfinished text [1, the element 1
    // already fails at column 2, before the reader can meet the end of the text; only a lone [
    // gives the EOF message. The second element of the long case shows that a tool call and its
    // function may both come as arrays.
    const Case cases[] = {
        {" null", "absent"},
        {"[]", "[]"},
        {R"([{"id":"a","type":"function","function":{"name":"n","arguments":""}},["b","t",["m","{}"]]])",
         R"([ToolCall { id: "a", type: "function", function: ToolCallFunction { name: "n", arguments: "" } }, )"
         R"(ToolCall { id: "b", type: "t", function: ToolCallFunction { name: "m", arguments: "{}" } }])"},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"[null]", "invalid type: null, expected struct ToolCall at line 1 column 5"},
        {"[1,", "invalid type: integer `1`, expected struct ToolCall at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (const Case& c : cases) {
        // A reader keeps its position in the text, so each case gets a fresh one.
        JsonReader reader(c.input);
        auto calls = read_tool_calls(reader);
        std::string outcome;
        // The order of these tests matters: the result may be dereferenced only after it is known
        // to have succeeded, and the optional inside it only after it is known to be set.
        if (!calls) {
            outcome = calls.error().message;
        } else if (!*calls) {
            outcome = "absent";
        } else {
            // The opening bracket doubles as the marker for the first element: the length is 1
            // until something has been appended, so the separator is put only before the second
            // element and later ones. A list without elements ends as "[]", which differs from
            // "absent".
            std::string list = "[";
            for (const ToolCall& call : **calls)
                list += (list.size() > 1 ? ", " : "") + debug_text(call);
            outcome = list + "]";
        }
        EXPECT_EQ(outcome, c.expected) << c.input;
    }
    // The function record can also be read on its own from a positioned reader. Its arguments stay
    // the two-character string {} and are not parsed into an object.
    JsonReader reader(R"({"name":"n","arguments":"{}"})");
    auto function = read_tool_call_function(reader);
    ASSERT_TRUE(function.ok());
    EXPECT_EQ(function->arguments, "{}");
}

// A request writes its unset id and params as null, unlike a response, which leaves an absent id,
// result or error out. The returned text ends at the closing brace, with no line break after it.
TEST(RecordsTables, JsonRpcRequestLine) {
    EXPECT_EQ(
        write_jsonrpc_request({.jsonrpc = "2.0", .id = json("req_2"), .method = "tools/list"}),
        R"({"jsonrpc":"2.0","id":"req_2","method":"tools/list","params":null})");
    // No id is set here, and the key still appears, with null.
    EXPECT_EQ(write_jsonrpc_request({.jsonrpc = "2.0", .method = "initialize"}),
              R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":null})");
    // The keys are added as name, then arguments, and come out as arguments, then name, because a
    // json object sorts them. The path holds single backslashes in memory; the writer doubles
    // them, as the raw literal below shows.
    json params = json::object();
    params["name"] = "export";
    // The inner braces form a pair that begins with a string, which nlohmann takes as a key and
    // its value. The result is the object {"path":...}, not an array within an array.
    params["arguments"] = {{"path", "C:\\a b\\c.pdf"}};
    EXPECT_EQ(
        write_jsonrpc_request(
            {.jsonrpc = "2.0", .id = json("req_9"), .method = "tools/call", .params = params}),
        R"({"jsonrpc":"2.0","id":"req_9","method":"tools/call","params":{"arguments":{"path":"C:\\a b\\c.pdf"},"name":"export"}})");
}

// Covers the reader for an error member that may be null, and the debug form, which resembles JSON
// but is not meant to be compared with it: field names are unquoted and absent fields are shown as
// None rather than left out.
TEST(RecordsTables, JsonRpcErrorReaderAndDebugForms) {
    // The blanks around null check that leading whitespace is skipped before the reader decides
    // that the error is absent.
    JsonReader null_reader(" null ");
    auto none = read_jsonrpc_error(null_reader);
    // Two levels again: the read succeeds, and the optional it yields is empty. Testing ok() alone
    // would not tell null from a real error record.
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    // The error carries an inner quote and a data object with its keys out of order, so that the
    // debug text below shows both the escaping and the sorted order {"a":1,"b":2} inside
    // Some(...).
    auto response = from_text<JsonRpcResponse>(
        R"({"jsonrpc":"2.0","id":"req_3","error":{"code":-32601,"message":"Method \"x\" not found","data":[1,{"b":2,"a":1}]}})");
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(
        debug_text(*response),
        R"(JsonRpcResponse { jsonrpc: "2.0", id: Some("req_3"), result: None, )"
        R"(error: Some(JsonRpcError { code: -32601, message: "Method \"x\" not found", data: Some([1,{"a":1,"b":2}]) }) })");
    EXPECT_EQ(debug_text(JsonRpcError{.code = 1, .message = "line\nbreak\x01"}),
              R"(JsonRpcError { code: 1, message: "line\nbreak\u{1}", data: None })");
}

// Seven elements go in and three come out, in their original order. 42 is no record, b has a null
// description, d has four elements instead of three, and e lacks inputSchema. c reads from an
// array, its null schema being a valid value. The last element is named g, since the tree keeps
// the later of its two names. One bad tool must not cost the caller the others.
TEST(RecordsTables, ToolListDropsElementsThatDoNotRead) {
    auto tools =
        parse_json(R"([{"name":"a","description":"A","inputSchema":{}},42,)"
                   R"({"name":"b","description":null,"inputSchema":{}},)"
                   R"(["c","C",null],["d","D",{},1],{"name":"e","description":"E"},)"
                   R"({"name":"f","description":"F","inputSchema":{"type":"object"},"name":"g"}])");
    // Asserted, because the loop below dereferences the tree.
    ASSERT_TRUE(tools.ok());
    std::string names;
    for (const Tool& tool : read_mcp_tools(*tools))
        names += tool.name + ";";
    EXPECT_EQ(names, "a;c;g;");
    EXPECT_EQ((*tools)[1], 42);  // the array itself is untouched
}

// The writer and the reader are not mirror images: the writer gives a bare array of summaries,
// while the reader takes an object whose documents member holds them.
TEST(RecordsTables, DocumentListWriterAndReader) {
    EXPECT_EQ(write_document_list({}), "[]");
    // The second summary comes as an array of ten positions: its two nulls stand for industry and
    // standardType, which then vanish from the output, while the -1 and the 0 are ordinary values
    // and stay. The closing line feed must be accepted as whitespace after the value.
    auto list = read_document_list("{\"documents\":[" + std::string(summary_min) + "," +
                                   R"([2,"u","d",null,null,"v",-1,0,"x","y"]]})"
                                   "\n");
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(
        write_document_list(list->documents),
        "[" + std::string(summary_min) +
            R"(,{"id":2,"title":"u","docType":"d","version":"v","yearPublished":-1,"totalChunks":0,"status":"x","createdAt":"y"}])");
    // Debug texts use the snake_case field names, such as doc_type, where the JSON has docType,
    // and they show the two absent fields that the written text leaves out.
    EXPECT_EQ(
        debug_text(list->documents[1]),
        R"(DocumentSummary { id: 2, title: "u", doc_type: Some("d"), industry: None, standard_type: None, )"
        R"(version: Some("v"), year_published: Some(-1), total_chunks: 0, status: "x", created_at: "y" })");
    // Whitespace may follow the object, but nothing else may: the x makes the whole read fail
    // although the object before it is complete.
    EXPECT_FALSE(read_document_list(R"({"documents":[]}x)").ok());
}

// Both writers are checked on values that are easy to get wrong: extreme scores, absent members
// and a tree with unsorted keys.
TEST(RecordsTables, RagAnswerAndSearchResponseWriters) {
    RagQueryResponse answer{
        .answer = "A",
        .sources =
            {{.document_id = 1, .title = "t", .page = 2, .relevance_score = 1e-7f, .snippet = "s"},
             {.document_id = 2,
              .title = "u",
              .relevance_score = -0.0f,
              .snippet = "v",
              .version = "3"},
             {.document_id = 3,
              .title = "w",
              .relevance_score = std::numeric_limits<float>::infinity(),
              .snippet = "x"}},
        .confidence = "low"};
    // Scores are written in the shortest form that names the same f32, so 1e-7f gives 1e-7 and not
    // the longer digits of its double value. Negative zero keeps its sign, and infinity, which
    // JSON cannot express, becomes null. suggestedQuestions was not set above and is still
    // written, as [], whereas an unset page or version leaves no key.
    EXPECT_EQ(
        write_rag_answer(answer),
        R"({"answer":"A","sources":[{"documentId":1,"title":"t","page":2,"relevanceScore":1e-7,"snippet":"s"},)"
        R"({"documentId":2,"title":"u","relevanceScore":-0.0,"snippet":"v","version":"3"},)"
        R"({"documentId":3,"title":"w","relevanceScore":null,"snippet":"x"}],"confidence":"low","suggestedQuestions":[]})");

    // The results are read from a bare array, as they stand inside a larger response, and then
    // handed to the response writer, so this pair checks that what was read fits what is written.
    JsonReader reader(R"([{"title":"t","link":"l","snippet":"s","position":1}])");
    auto results = read_search_results(reader);
    ASSERT_TRUE(results.ok());
    // Unlike the RAG sources, this response writes its absent members as null. The braces around
    // "z" and "a" make an object of two pairs, and its keys come out sorted, a before z.
    EXPECT_EQ(write_search_response({.organic = *results, .answer_box = json{{"z", 1}, {"a", 2}}}),
              R"({"organic":[{"title":"t","link":"l","snippet":"s","date":null,"position":1}],)"
              R"("answerBox":{"a":2,"z":1},"knowledgeGraph":null,"search_parameters":null})");
}

// Every member is required here, so the empty release_date has to be written as "" and must not be
// mistaken for an absent one.
TEST(RecordsTables, UpdateInfoWritesEveryMemberAndReadsBack) {
    // The size is 18446744073709551615, the largest u64. Passing it through a double would round
    // it to 18446744073709551616, so it shows that the writer and both readers keep it an integer.
    // The notes mix quotes, backslashes and a CR LF pair to exercise the escapes in both
    // directions.
    const UpdateInfo info{.version = "0.2.0",
                          .current_version = "0.1.0",
                          .release_date = "",
                          .notes = "Fixes \"quotes\", back\\slashes\r\nand lines",
                          .msi_url = "https://x/y.msi",
                          .size = std::numeric_limits<std::uint64_t>::max()};
    const std::string text = to_text(info);
    EXPECT_EQ(
        text,
        R"({"version":"0.2.0","current_version":"0.1.0","release_date":"","notes":"Fixes \"quotes\", back\\slashes\r\nand lines","msi_url":"https://x/y.msi","size":18446744073709551615})");
    // Reads back straight from the text first, then through a tree, because the two paths use
    // different entry points and either could lose a value on its own.
    auto back = from_text<UpdateInfo>(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, info);
    auto tree = parse_json(text);
    ASSERT_TRUE(tree.ok());
    auto from_tree = from_json<UpdateInfo>(*tree);
    ASSERT_TRUE(from_tree.ok());
    EXPECT_EQ(*from_tree, info);
}

// Records written as text keep their declared order, but a tree sorts its keys, so relevanceScore
// comes before snippet and title here. Code that needs the fixed order has to use to_text.
TEST(RecordsTables, TreeFormKeepsValuesButNotMemberOrder) {
    // Widened directly, 0.87f would be about 0.8700000048 as a double and would be written with
    // those extra digits.
    const SourceReference source{
        .document_id = 5, .title = "t", .relevance_score = 0.87f, .snippet = "s"};
    // f32 values become the double their shortest text denotes, so the tree writes the same figure.
    EXPECT_EQ(dump_json(to_json(source)),
              R"({"documentId":5,"relevanceScore":0.87,"snippet":"s","title":"t"})");
    // The rule for absent fields carries over to the tree: SearchResult holds date and position as
    // null, while the source above has no key for its unset page.
    const SearchResult result{.title = "t", .link = "l", .snippet = "s"};
    EXPECT_EQ(dump_json(to_json(result)),
              R"({"date":null,"link":"l","position":null,"snippet":"s","title":"t"})");
    // These are the words that follow "expected" in the type errors, so a change to them changes
    // the messages in the tables above.
    EXPECT_EQ(expecting<StreamingChatChunk>(), "struct StreamingChatChunk");
    EXPECT_EQ(expecting<DocumentMetadata>(), "struct DocumentMetadata");
}

// A record handed on moves into its tree: the same tree as a copy gives, nothing left behind.
TEST(RecordsTables, AMovedRecordWritesTheSameTree) {
    // The strings of 100 characters exceed the inline buffer of the common standard libraries, so
    // they own heap storage that a move can hand over. The unset border_color and y_axis_label
    // check that moving treats absent fields as copying does.
    const ChartData chart{.chart_type = "bar",
                          .labels = {"a", std::string(100, 'b')},
                          .datasets = {{.label = "d",
                                        .data = {1, 2.5},
                                        .background_color = std::vector<std::string>{"#fff"},
                                        .border_color = std::nullopt,
                                        .fill = true}},
                          .title = "t",
                          .x_axis_label = "x",
                          .y_axis_label = std::nullopt};
    const TableData table{
        .headers = {"h"}, .rows = {{std::string(100, 'c')}, {"d"}}, .title = std::nullopt};
    // The moves are made from copies, so that chart and table stay whole for the other side of
    // each comparison.
    ChartData moved_chart = chart;
    TableData moved_table = table;
    // The two arguments involve separate objects, so the order in which they are evaluated does
    // not matter.
    EXPECT_EQ(to_json(std::move(moved_chart)), to_json(chart));
    EXPECT_EQ(to_json(std::move(moved_table)), to_json(table));
    // Equal trees alone would also come from a to_json that copied its argument. The emptied
    // vectors show that the contents were really moved, which matters for large tables. Reading
    // the moved-from records is intended here.
    EXPECT_TRUE(moved_table.rows.empty());
    EXPECT_TRUE(moved_chart.datasets.empty());
}

}  // namespace
}  // namespace velto::records::testing
