/*
 * Checks the list of tools offered to the model and the schema repair behind it. Tools from the
 * tool server come first, have their schemas repaired and are filtered by policy; the built-in
 * tools follow. The repair changes a schema in place and logs once for each change, so the tests
 * compare the captured log lines together with the JSON. Schemas are compared as dumped text with
 * sorted keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/tool_definitions.hpp"
#include "fake_tool_server.hpp"
#include "records/json.hpp"
#include "tests/support/log_capture.hpp"

namespace velto::chat {
namespace {

using velto::test::LogCapture;

using nlohmann::json;
using testing::FakeToolServer;
using testing::tool;

// Bad JSON in a test table fails the test and yields null, so the remaining cases still run.
json parse(std::string_view text) {
    auto value = records::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json();
}

std::vector<std::string> names(const std::vector<ToolDefinitionFunction>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry.name);
    return out;
}

// In the order the list is built; the tests compare order as well as names, and the positions used
// further down depend on it.
const std::vector<std::string> builtin_names = {
    "web_search", "rag_list_documents", "rag_query_documents", "file_browse", "file_save_dialog"};

// The repair applies to an object whose "type" is exactly the string "array" and which has no
// "items" key. It adds an items schema that accepts any object, and it reaches every nesting
// level, including arrays and values under keys such as "default". An "items" that is null counts
// as present, and a list of types or another spelling is left alone.
TEST(ChatToolDefinitions, FixToolSchemaTable) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
        std::size_t fixes;
    };
    const std::vector<Case> cases = {
        {"bare array", R"({"type":"array"})",
         R"({"items":{"additionalProperties":true,"type":"object"},"type":"array"})", 1},
        {"two array properties",
         R"({"type":"object","properties":{"a":{"type":"array"},"b":{"type":"array"},"c":{"type":"string"}}})",
         R"({"properties":{"a":{"items":{"additionalProperties":true,"type":"object"},"type":"array"},"b":{"items":{"additionalProperties":true,"type":"object"},"type":"array"},"c":{"type":"string"}},"type":"object"})",
         2},
        {"items null kept", R"({"type":"array","items":null})", R"({"items":null,"type":"array"})",
         0},
        {"type list not fixed", R"({"type":["array","null"]})", R"({"type":["array","null"]})", 0},
        {"capital Array not fixed", R"({"type":"Array"})", R"({"type":"Array"})", 0},
        {"nested items", R"({"type":"array","items":{"type":"array"}})",
         R"({"items":{"items":{"additionalProperties":true,"type":"object"},"type":"array"},"type":"array"})",
         1},
        {"inside arrays and under default", R"([{"type":"array"},{"default":{"type":"array"}}])",
         R"([{"items":{"additionalProperties":true,"type":"object"},"type":"array"},{"default":{"items":{"additionalProperties":true,"type":"object"},"type":"array"}}])",
         2},
        {"scalars unchanged", R"("array")", R"("array")", 0},
        {"null unchanged", "null", "null", 0},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so the lines of one case cannot be counted in the next.
        LogCapture capture("Velto::chat::service");
        json value = parse(c.in);
        fix_tool_schema(value);
        EXPECT_EQ(records::dump_json(value), c.out) << c.name;
        // The vector holds the same line c.fixes times: two repaired properties need two lines,
        // and a case with 0 must log nothing.
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>(
                      c.fixes, "info|🔧 Fixing array schema: adding missing 'items' property"))
            << c.name;
    }
}

// A null server is a normal state, not an error: the built-in tools are still offered and the
// summary line is still logged.
TEST(ChatToolDefinitions, WithoutToolServerOnlyTheBuiltIns) {
    LogCapture capture("Velto::chat::service");
    const auto list = build_tool_definitions(nullptr);
    EXPECT_EQ(names(list), builtin_names);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"info|🔧 5 tools available after policy filtering"});
}

// The descriptions inside the schemas are part of what the model reads, so a change of wording has
// to be made here as well.
TEST(ChatToolDefinitions, BuiltInSchemasAsWritten) {
    const auto list = builtin_tool_definitions();
    ASSERT_EQ(list.size(), 5U);
    const std::vector<std::string> expected = {
        R"({"properties":{"query":{"description":"The search query. Be specific and use keywords that will help find relevant results.","type":"string"}},"required":["query"],"type":"object"})",
        R"({"properties":{},"required":[],"type":"object"})",
        R"({"properties":{"documentIds":{"description":"Optional list of specific document IDs to search within. Null means search all documents.","items":{"type":"integer"},"type":["array","null"]},"maxResults":{"description":"Optional max number of source chunks to retrieve (default 5).","type":["integer","null"]},"query":{"description":"The user's question to answer using uploaded documents.","type":"string"}},"required":["query"],"type":"object"})",
        R"({"properties":{"directory":{"description":"Select a folder instead of files. Defaults to false.","type":"boolean"},"filters":{"description":"File type filters, e.g. [{\"name\": \"SolidWorks Parts\", \"extensions\": [\"sldprt\"]}]","items":{"properties":{"extensions":{"description":"File extensions without dots, e.g. [\"sldprt\", \"sldasm\"]","items":{"type":"string"},"type":"array"},"name":{"description":"Display name for the filter","type":"string"}},"required":["name","extensions"],"type":"object"},"type":"array"},"multiple":{"description":"Allow selecting multiple files. Defaults to false.","type":"boolean"},"title":{"description":"Title for the file browser dialog window","type":"string"}},"required":[],"type":"object"})",
        R"({"properties":{"defaultPath":{"description":"Suggested default file name or full path","type":"string"},"filters":{"description":"File type filters, e.g. [{\"name\": \"Excel Files\", \"extensions\": [\"xlsx\"]}]","items":{"properties":{"extensions":{"description":"File extensions without dots","items":{"type":"string"},"type":"array"},"name":{"description":"Display name for the filter","type":"string"}},"required":["name","extensions"],"type":"object"},"type":"array"},"title":{"description":"Title for the save dialog window","type":"string"}},"required":[],"type":"object"})",
    };
    // Compared by position, so expected must follow the order of builtin_names.
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(records::dump_json(list[i].parameters), expected[i]) << list[i].name;
    EXPECT_TRUE(
        list[0].description.starts_with("Search the internet for CURRENT, real-time information."));
    EXPECT_TRUE(list[0].description.ends_with(
        "You MUST use this tool - do not say you cannot access the web."));
    // Entry 3 is file_browse.
    EXPECT_NE(list[3].description.find("provide as input \u2014 never ask"), std::string::npos);
    // A built-in schema passes the repair unchanged.
    for (auto entry : list) {
        // Works on a copy, so the original stays available for the comparison. An optional array
        // such as documentIds, typed ["array","null"], would not be repaired if its items were
        // missing, so it has to carry them itself.
        json repaired = entry.parameters;
        fix_tool_schema(repaired);
        EXPECT_EQ(repaired, entry.parameters) << entry.name;
    }
}

TEST(ChatToolDefinitions, ToolServerToolsFirstFilteredByPolicy) {
    // Six tools: four pass the policy, while UIOnly_ImportFromJson and unlisted_tool are dropped.
    // The first has an array property without items and so needs one repair; the last has null for
    // a schema.
    FakeToolServer server(
        {tool("cad_ListComponents",
              parse(R"({"type":"object","properties":{"paths":{"type":"array"}}})")),
         tool("UIOnly_ImportFromJson"), tool("web_search"), tool("GEN_chart"),
         tool("unlisted_tool"), tool("cad_openfile", json())});
    LogCapture capture("Velto::chat::service");
    const auto list = build_tool_definitions(&server);
    // The server's order is kept among the tools that pass, and names are not made unique:
    // web_search appears once from the server and once as a built-in tool.
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"cad_ListComponents", "web_search", "GEN_chart",
                                        "cad_openfile", "web_search", "rag_list_documents",
                                        "rag_query_documents", "file_browse", "file_save_dialog"}));
    EXPECT_EQ(list[0].description, "Tool cad_ListComponents");
    EXPECT_EQ(
        records::dump_json(list[0].parameters),
        R"({"properties":{"paths":{"items":{"additionalProperties":true,"type":"object"},"type":"array"}},"type":"object"})");
    EXPECT_TRUE(list[3].parameters.is_null());  // a schema that is no object is kept as it is
    const auto lines = capture.lines();
    // One repair line, one validation line for each of the six server tools and the summary make
    // eight.
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[0], "info|🔧 Fixing array schema: adding missing 'items' property");
    EXPECT_EQ(lines[1], "info|✅ Tool 'cad_ListComponents' schema validated/fixed");
    // This tool is missing from the result yet has a validation line, so schemas are handled
    // before the policy is applied. Filtering first would change the line count.
    EXPECT_EQ(lines[2], "info|✅ Tool 'UIOnly_ImportFromJson' schema validated/fixed");
    // Four server tools that passed plus the five built-in ones; the number is taken after
    // filtering.
    EXPECT_EQ(lines[7], "info|🔧 9 tools available after policy filtering");
}

}  // namespace
}  // namespace velto::chat
