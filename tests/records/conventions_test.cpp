// The reading conventions every record shares, driven through real records.

#include <gtest/gtest.h>

#include <string>

#include "outcome.hpp"

namespace velto::records::testing {
namespace {

constexpr std::string_view summary_ok =
    R"({"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c"})";

// Whole-text reads: syntax messages, record messages, and where they are reported.
const Case convention_text_cases[] = {
    // empty and whitespace-only texts
    {"UpdateManifest", "", "error: EOF while parsing a value at line 1 column 0"},
    {"UpdateManifest", " \n\t ", "error: EOF while parsing a value at line 2 column 2"},
    // other kinds of value where a record stands
    {"DocumentSummary", "true",
     "error: invalid type: boolean `true`, expected struct DocumentSummary at line 1 column 4"},
    {"DocumentSummary", "false",
     "error: invalid type: boolean `false`, expected struct DocumentSummary at line 1 column 5"},
    {"ToolCall", "null", "error: invalid type: null, expected struct ToolCall at line 1 column 4"},
    {"Tool", "42", "error: invalid type: integer `42`, expected struct Tool at line 1 column 2"},
    {"Tool", "-4", "error: invalid type: integer `-4`, expected struct Tool at line 1 column 2"},
    {"Tool", "2.50",
     "error: invalid type: floating point `2.5`, expected struct Tool at line 1 column 4"},
    {"Tool", R"("a\"b\\c\nd")",
     R"(error: invalid type: string "a\"b\\c\nd", expected struct Tool at line 1 column 12)"},
    {"UpdateManifest", "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
    {"UpdateManifest", "<html>", "error: expected value at line 1 column 1"},
    // trailing characters and commas
    {"DocumentListResponse", "{\"documents\":[]}\n", R"({"documents":[]})"},
    {"DocumentListResponse", "{\"documents\":[]} x",
     "error: trailing characters at line 1 column 18"},
    {"DocumentListResponse", "{\"documents\":[]}{}",
     "error: trailing characters at line 1 column 17"},
    {"DocumentListResponse", R"({"documents":[],})", "error: trailing comma at line 1 column 17"},
    {"TableData", R"({"headers":["a",],"rows":[]})", "error: trailing comma at line 1 column 17"},
    {"UsageInfo", R"(["u",1,2,3,4,])", "error: trailing comma at line 1 column 14"},
    {"UsageInfo", R"(["u",1,2,3,4,5])", "error: trailing characters at line 1 column 14"},
    // missing and repeated keys
    {"DocumentSummary", R"({"title":"t","totalChunks":2,"createdAt":"c"})",
     "error: missing field `id` at line 1 column 45"},
    {"DocumentSummary", R"({"id":1,"title":"t","totalChunks":2,"createdAt":"c"})",
     "error: missing field `status` at line 1 column 52"},
    {"DocumentSummary", R"({"id":1,"id":2})", "error: duplicate field `id` at line 1 column 12"},
    {"DocumentSummary", R"({"id":1,"docType":null,"docType":"x"})",
     "error: duplicate field `docType` at line 1 column 32"},
    {"SourceReference", R"({"documentId":1,"DocumentId":2})",
     "error: duplicate field `documentId` at line 1 column 28"},
    // keys are exact and case-sensitive; undeclared keys are skipped whatever they hold
    {"DocumentSummary", R"({"id":1,"Title":"t","totalChunks":2,"status":"s","createdAt":"c"})",
     "error: missing field `title` at line 1 column 65"},
    {"DocumentSummary",
     R"({"x":[{"y":[null,true,-1.5e3,"\u00e9\ud83d\ude00"]}],"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c","doc_type":"z"})",
     R"({"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c"})"},
    // a skipped value must still be well-formed
    {"DocumentSummary", R"({"x":[1 2]})", "error: expected `,` or `]` at line 1 column 9"},
    {"DocumentSummary", R"({"x":{"a":1,}})", "error: trailing comma at line 1 column 13"},
    {"DocumentSummary", R"({"x":})", "error: expected value at line 1 column 6"},
    {"DocumentSummary", R"({"x":01})", "error: invalid number at line 1 column 7"},
    {"DocumentSummary", R"({"x":"\q"})", "error: invalid escape at line 1 column 8"},
    // optional fields: null is absent, another kind is an error
    {"DocumentSummary",
     R"({"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c","yearPublished":null,"docType":null})",
     std::string_view(summary_ok)},
    {"DocumentSummary", R"({"id":1,"docType":5})",
     "error: invalid type: integer `5`, expected a string at line 1 column 19"},
    {"DocumentSummary", R"({"id":null})",
     "error: invalid type: null, expected i32 at line 1 column 10"},
    // integer ranges and kinds
    {"JsonRpcError", R"({"code":2147483647,"message":"m"})",
     R"({"code":2147483647,"message":"m"})"},
    {"JsonRpcError", R"({"code":-2147483648,"message":"m"})",
     R"({"code":-2147483648,"message":"m"})"},
    {"JsonRpcError", R"({"code":2147483648})",
     "error: invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
    {"JsonRpcError", R"({"code":-2147483649})",
     "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 19"},
    {"JsonRpcError", R"({"code":7.0})",
     "error: invalid type: floating point `7.0`, expected i32 at line 1 column 11"},
    {"JsonRpcError", R"({"code":1e3})",
     "error: invalid type: floating point `1000.0`, expected i32 at line 1 column 11"},
    {"JsonRpcError", R"({"code":-0})",
     "error: invalid type: floating point `-0.0`, expected i32 at line 1 column 10"},
    {"JsonRpcError", R"({"code":"1"})",
     R"(error: invalid type: string "1", expected i32 at line 1 column 11)"},
    {"SearchResult", R"({"position":-1})",
     "error: invalid value: integer `-1`, expected u32 at line 1 column 14"},
    {"SearchResult", R"({"position":4294967296})",
     "error: invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
    {"UpdateManifest", R"({"size":-1})",
     "error: invalid value: integer `-1`, expected u64 at line 1 column 10"},
    {"UpdateManifest", R"({"size":18446744073709551616})",
     "error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column "
     "28"},
    {"UpdateManifest", R"({"size":true})",
     "error: invalid type: boolean `true`, expected u64 at line 1 column 12"},
    // floats accept integers; the f32 field rounds to single precision
    {"UsageInfo",
     R"({"userId":"u","tokensUsed":1,"tokenLimit":2,"remainingTokens":3,"usagePercentage":-7})",
     R"({"userId":"u","tokensUsed":1,"tokenLimit":2,"remainingTokens":3,"usagePercentage":-7.0})"},
    {"UsageInfo", R"({"usagePercentage":null})",
     "error: invalid type: null, expected f64 at line 1 column 23"},
    {"SourceReference", R"({"documentId":1,"title":"t","relevanceScore":0.1,"snippet":"s"})",
     R"({"documentId":1,"title":"t","relevanceScore":0.1,"snippet":"s"})"},
    // number syntax
    {"UsageInfo", R"({"usagePercentage":01})", "error: invalid number at line 1 column 21"},
    {"UsageInfo", R"({"usagePercentage":1.})", "error: invalid number at line 1 column 22"},
    {"UsageInfo", R"({"usagePercentage":1.e5})", "error: invalid number at line 1 column 22"},
    {"UsageInfo", R"({"usagePercentage":1e})", "error: invalid number at line 1 column 22"},
    {"UsageInfo", R"({"usagePercentage":-x})", "error: invalid number at line 1 column 21"},
    {"UsageInfo", R"({"usagePercentage":+1})", "error: expected value at line 1 column 20"},
    {"UsageInfo", R"({"usagePercentage":1e400})", "error: number out of range at line 1 column 24"},
    {"UsageInfo", R"({"usagePercentage":-)",
     "error: EOF while parsing a value at line 1 column 20"},
    {"UsageInfo", R"({"usagePercentage":1.)",
     "error: EOF while parsing a value at line 1 column 21"},
    // strings
    {"ToolCallFunction", R"({"name":"ab)", "error: EOF while parsing a string at line 1 column 11"},
    {"ToolCallFunction", "{\"name\":\"a\x01\"}",
     "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"ToolCallFunction", R"({"name":"\x"})", "error: invalid escape at line 1 column 11"},
    {"ToolCallFunction", R"({"name":"\u12G4"})", "error: invalid escape at line 1 column 14"},
    {"ToolCallFunction", R"({"name":"\u12)",
     "error: EOF while parsing a string at line 1 column 13"},
    {"ToolCallFunction", R"({"name":"\uDC00"})",
     "error: lone leading surrogate in hex escape at line 1 column 15"},
    {"ToolCallFunction", R"({"name":"\uD800x"})",
     "error: unexpected end of hex escape at line 1 column 16"},
    {"ToolCallFunction", R"({"name":"\uD800\u0041"})",
     "error: lone leading surrogate in hex escape at line 1 column 21"},
    {"ToolCallFunction", R"({"name":"\uD83D\uDE00 \u00e9\/\b\f\n\r\t\"\\","arguments":""})",
     "{\"name\":\"\xF0\x9F\x98\x80 \xC3\xA9/\\b\\f\\n\\r\\t\\\"\\\\\",\"arguments\":\"\"}"},
    {"ToolCallFunction", "{\"name\":\"a\xFF\"}",
     "error: invalid unicode code point at line 1 column 12"},
    // literals
    {"StreamingChatChunk", R"({"done":tru})", "error: expected ident at line 1 column 12"},
    {"StreamingChatChunk", R"({"done":t)", "error: EOF while parsing a value at line 1 column 9"},
    {"StreamingChatChunk", R"({"done":false,"role":nul})",
     "error: expected ident at line 1 column 25"},
    // object and array syntax
    {"DocumentSummary", R"({1:2})", "error: key must be a string at line 1 column 2"},
    {"DocumentSummary", R"({"id" 1})", "error: expected `:` at line 1 column 7"},
    {"DocumentSummary", R"({"id":1 "title":"t"})", "error: expected `,` or `}` at line 1 column 9"},
    {"DocumentSummary", R"({"id":1)", "error: EOF while parsing an object at line 1 column 7"},
    {"DocumentSummary", R"({"id")", "error: EOF while parsing an object at line 1 column 5"},
    {"TableData", R"({"headers":["a" "b"]})", "error: expected `,` or `]` at line 1 column 17"},
    {"TableData", R"({"headers":["a")", "error: EOF while parsing a list at line 1 column 15"},
    {"TableData", R"({"headers":]})", "error: expected value at line 1 column 12"},
    {"TableData", R"({"headers":{}})",
     "error: invalid type: map, expected a sequence at line 1 column 11"},
    {"TableData", R"({"headers":[[]]})",
     "error: invalid type: sequence, expected a string at line 1 column 12"},
    // array form
    {"DocumentSummary", R"([1,"t",null,null,null,null,null,2,"s","c"])",
     std::string_view(summary_ok)},
    {"DocumentSummary", R"([1,"t"])",
     "error: invalid length 2, expected struct DocumentSummary with 10 elements at line 1 column "
     "7"},
    {"DocumentSummary", R"([1,"t",null,null,null,null,null,2,"s","c",3])",
     "error: trailing characters at line 1 column 43"},
    {"DocumentListResponse", "[]",
     "error: invalid length 0, expected struct DocumentListResponse with 1 element at line 1 "
     "column 2"},
    {"DocumentListResponse", "[[]]", R"({"documents":[]})"},
    // positions across lines
    {"DocumentListResponse", "{\n  \"documents\": 5\n}",
     "error: invalid type: integer `5`, expected a sequence at line 2 column 16"},
    {"DocumentListResponse", "{\r\n\"documents\":[]\r\n}\r\n", R"({"documents":[]})"},
};

TEST(RecordsConventions, WholeTextReads) {
    for (const Case& c : convention_text_cases) {
        EXPECT_EQ(run_text(c), c.expected) << c.record << " " << c.input;
    }
}

// Reads from a parsed tree: no positions, keys in byte order, no duplicates, long arrays named.
const Case convention_tree_cases[] = {
    {"DocumentSummary", "true",
     "error: invalid type: boolean `true`, expected struct DocumentSummary"},
    {"DocumentSummary", R"({"id":1})", "error: missing field `title`"},
    {"DocumentSummary", R"([1,"t"])",
     "error: invalid length 2, expected struct DocumentSummary with 10 elements"},
    {"DocumentSummary", R"([1,"t",null,null,null,null,null,2,"s","c",3])",
     "error: invalid length 11, expected fewer elements in array"},
    {"DocumentSummary", R"([1,"t",null,null,null,null,null,2,"s","c"])",
     std::string_view(summary_ok)},
    {"DocumentSummary", R"({"id":3000000000})",
     "error: invalid value: integer `3000000000`, expected i32"},
    {"DocumentSummary", R"({"id":-3000000000})",
     "error: invalid value: integer `-3000000000`, expected i32"},
    {"DocumentSummary", R"({"id":2.5})", "error: invalid type: floating point `2.5`, expected i32"},
    {"DocumentSummary", R"({"id":"2"})", R"(error: invalid type: string "2", expected i32)"},
    // a repeated key in the text leaves the later member in the tree
    {"Tool", R"({"name":"a","description":"d","inputSchema":{},"name":"b"})",
     R"({"name":"b","description":"d","inputSchema":{}})"},
    // members are visited in ascending byte order: the first faulty one in that order is named
    {"ChartData", R"({"labels":5,"datasets":5,"chart_type":"c"})",
     "error: invalid type: integer `5`, expected a sequence"},
    {"ChartData", R"({"title":null,"labels":[1]})",
     "error: invalid type: integer `1`, expected a string"},
    // both spellings of one field: "DocumentId" sorts before "documentId"
    {"SourceReference", R"({"documentId":1,"DocumentId":2})",
     "error: duplicate field `documentId`"},
    {"UsageInfo",
     R"({"userId":"u","tokensUsed":1,"tokenLimit":2,"remainingTokens":3,"usagePercentage":1,"extra":[]})",
     R"({"userId":"u","tokensUsed":1,"tokenLimit":2,"remainingTokens":3,"usagePercentage":1.0})"},
    {"SearchResponse", R"({"organic":null})", "error: invalid type: null, expected a sequence"},
};

TEST(RecordsConventions, TreeReads) {
    for (const Case& c : convention_tree_cases) {
        EXPECT_EQ(run_tree(c), c.expected) << c.record << " " << c.input;
    }
}

std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(RecordsConventions, NestingBudgetCountsRecordListAndValueLevels) {
    // The record's brace takes one level: 126 arrays inside a value field read, 127 do not.
    const std::string fits = R"({"answerBox":)" + nested_arrays(126) + "}";
    const std::string too_deep = R"({"answerBox":)" + nested_arrays(127) + "}";
    EXPECT_EQ(text_outcome<SearchResponse>(fits).substr(0, 25), R"({"organic":[],"answerBox")");
    EXPECT_EQ(text_outcome<SearchResponse>(too_deep),
              "error: recursion limit exceeded at line 1 column " + std::to_string(13 + 127));
    // Lists and nested records draw on the same budget: list + record + list + record + ...
    const std::string in_list =
        R"({"organic":[{"title":"a","link":"l","snippet":"s"}],"answerBox":)" + nested_arrays(124) +
        "}";
    EXPECT_EQ(text_outcome<SearchResponse>(in_list).substr(0, 12), R"({"organic":[)");
    const std::string in_list_too_deep = R"({"organic":[],"answerBox":)" + nested_arrays(127) + "}";
    EXPECT_NE(text_outcome<SearchResponse>(in_list_too_deep).find("recursion limit exceeded"),
              std::string::npos);
    // Skipped values do not draw on it.
    const std::string skipped = R"({"extra":)" + nested_arrays(500) + "}";
    EXPECT_EQ(text_outcome<SearchResponse>(skipped),
              R"({"organic":[],"answerBox":null,"knowledgeGraph":null,"search_parameters":null})");
}

TEST(RecordsConventions, ParseJsonKeepsTheSameBudget) {
    EXPECT_TRUE(parse_json(nested_arrays(127)).ok());
    auto deep = parse_json(nested_arrays(128));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
}

TEST(RecordsConventions, ReaderPositionedReadLeavesTheReaderBehindTheValue) {
    JsonReader reader(R"( {"code":1,"message":"m"} , [2,"n",{"k":[1]}] tail)");
    auto first = read<JsonRpcError>(reader);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->code, 1);
    ASSERT_EQ(reader.peek_after_ws(), ',');
    reader.eat();
    auto second = read<JsonRpcError>(reader);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(debug_text(*second),
              R"(JsonRpcError { code: 2, message: "n", data: Some({"k":[1]}) })");
    EXPECT_EQ(reader.text().substr(reader.offset()), " tail");
}

}  // namespace
}  // namespace velto::records::testing
