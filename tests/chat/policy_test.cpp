/*
 * Pins the tool policy from three sides: the built-in text, the decisions drawn from it, and the
 * result of loading other text. A loader turns JSON text into a ToolPolicy, and is_tool_allowed
 * then answers for one name against that policy. Text that can't be parsed doesn't fail the load;
 * it yields a default policy and a warning. Log lines are part of the checked behaviour, so a
 * LogCapture has to exist before the load it watches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/resources.hpp"
#include "chat/tool_policy.hpp"
#include "tests/support/log_capture.hpp"

namespace velto::chat {
namespace {

using velto::test::LogCapture;

TEST(ChatToolPolicy, BuiltInTextIsTheShippedFile) {
    const auto text = tool_policy_text();
    // Counts both characters of each CR LF. An edit to the policy that changes its length has to
    // change this number too.
    EXPECT_EQ(text.size(), 664U);
    EXPECT_TRUE(text.ends_with("}\r\n\r\n"));
    // The first LF must belong to the first CR LF pair. With no line end at all, the left side is
    // npos while npos + 1 wraps to 0, so the check still fails.
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);  // CR LF line ends
}

TEST(ChatToolPolicy, BuiltInPolicyDecisions) {
    const ToolPolicy policy = load_tool_policy();
    EXPECT_EQ(policy.mode, ToolPolicyMode::Allowlist);
    EXPECT_EQ(policy.allowed.size(), 14U);
    EXPECT_EQ(policy.blocked.size(), 7U);
    struct Case {
        std::string name;
        bool allowed;
    };
    // Names are compared whole and without regard to case, and spaces aren't trimmed, so "
    // web_search" is refused. Separately, the prefix "gen_" in upper or lower case is enough to
    // pass, even with nothing after it; "genx" and "gen-tool" lack the underscore, and
    // "my_gen_tool" has it in the wrong place.
    const std::vector<Case> cases = {
        {"web_search", true},
        {"WEB_SEARCH", true},
        {"Web_Search", true},
        {" web_search", false},
        {"web_search ", false},
        {"cad_exporttoformat", true},
        {"cad_ExportToFormat", true},
        {"CAD_EXPORTTOFORMAT", true},
        {"cad_exporttoformatx", false},
        {"cad_ListComponents", true},
        {"cad_BatchExportToFormat", true},
        {"file_browse", true},
        {"file_save_dialog", true},
        {"rag_query_documents", true},
        {"gen_", true},
        {"gen_anything", true},
        {"GEN_Chart", true},
        {"Gen_x", true},
        {"my_gen_tool", false},
        {"gen-tool", false},
        {"genx", false},
        {"UIOnly_ImportFromJson", false},
        {"uionly_importfromjson", false},
        {"notused_swmacro", false},
        {"fs_read", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_tool_allowed(policy, c.name), c.allowed) << c.name;
}

TEST(ChatToolPolicy, PolicyTextVariants) {
    struct Case {
        const char* name;
        std::string text;
        ToolPolicyMode mode;
        std::vector<std::pair<std::string, bool>> decisions;
        // True when parsing should fail, so that the default policy replaces the text and a
        // warning precedes the mode line.
        bool falls_back;
    };
    // A blocked name is refused even when it's also on the allowed list or, in blocklist mode,
    // starts with "gen_". A missing or unknown mode means allowlist. The Greek row needs full
    // lower-casing: a capital sigma ending a word lowers to the final form, so the capitals match
    // the listed name, while the spelling that ends in an ordinary small sigma doesn't. Malformed
    // rows keep nothing from their text: a repeated "blocklist" mode still ends as an allowlist.
    const std::vector<Case> cases = {
        {"blocklist in capitals",
         R"({"mode": "BlockList", "llm_allowed_tools": [], "llm_blocked_tools": ["Bad_Tool", "gen_bad"]})",
         ToolPolicyMode::Blocklist,
         {{"anything", true},
          {"bad_tool", false},
          {"BAD_TOOL", false},
          {"gen_bad", false},
          {"gen_ok", true},
          {"", true}},
         false},
        {"other word is allowlist",
         R"({"mode": "denylist", "llm_allowed_tools": ["a"]})",
         ToolPolicyMode::Allowlist,
         {{"a", true}, {"b", false}},
         false},
        {"no mode",
         R"({"llm_allowed_tools": ["a"]})",
         ToolPolicyMode::Allowlist,
         {{"A", true}, {"b", false}},
         false},
        {"no allowed list",
         R"({"mode": "allowlist"})",
         ToolPolicyMode::Allowlist,
         {{"web_search", false}, {"gen_x", true}},
         false},
        {"listed in both is refused",
         R"({"llm_allowed_tools": ["both"], "llm_blocked_tools": ["BOTH"]})",
         ToolPolicyMode::Allowlist,
         {{"both", false}},
         false},
        {"full case mapping with final sigma",
         "{\"llm_allowed_tools\": [\"\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2\"]}",
         ToolPolicyMode::Allowlist,
         {{"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", true},
          {"\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c3", false}},
         false},
        {"unknown members ignored",
         R"({"other": 5, "llm_allowed_tools": ["a"]})",
         ToolPolicyMode::Allowlist,
         {{"a", true}},
         false},
        {"mode twice",
         R"({"mode": "blocklist", "mode": "blocklist"})",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}, {"gen_x", true}, {"other", false}},
         true},
        {"trailing comma",
         R"({"mode": "blocklist",})",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}, {"other", false}},
         true},
        {"mode not a string",
         R"({"mode": 1})",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}},
         true},
        {"null list",
         R"({"llm_allowed_tools": null})",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}},
         true},
        {"list of numbers",
         R"({"llm_blocked_tools": [1]})",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}},
         true},
        {"not json",
         "mode: blocklist",
         ToolPolicyMode::Allowlist,
         {{"web_search", true}, {"x", false}},
         true},
        {"text after the object",
         R"({"mode": "blocklist"} x)",
         ToolPolicyMode::Allowlist,
         {{"x", false}},
         true},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the expected count at one or two lines.
        LogCapture capture("Velto::chat::tool_policy");
        const ToolPolicy policy = load_tool_policy_from(c.text);
        EXPECT_EQ(policy.mode, c.mode) << c.name;
        for (const auto& [name, allowed] : c.decisions)
            EXPECT_EQ(is_tool_allowed(policy, name), allowed) << c.name << ": " << name;
        // Read after the decisions, so a message logged by is_tool_allowed under this category
        // would upset the count as well.
        const auto lines = capture.lines();
        const std::string mode_line = std::string("info|LLM tool policy loaded (mode: ") +
                                      std::string(to_string(c.mode)) + ")";
        if (c.falls_back) {
            // The lines are indexed below, so a wrong count has to end the test here.
            ASSERT_EQ(lines.size(), 2U) << c.name;
            // Only the two ends of the warning are compared; the parser's own wording in between
            // is left open.
            EXPECT_TRUE(lines[0].starts_with("warning|Failed to parse tool_policy.json: "))
                << lines[0];
            EXPECT_TRUE(
                lines[0].ends_with(". Falling back to default allowlist with web_search only."))
                << lines[0];
            EXPECT_EQ(lines[1], mode_line) << c.name;
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{mode_line}) << c.name;
        }
    }
}

TEST(ChatToolPolicy, EachLoadLogsOnce) {
    LogCapture capture("Velto::chat::tool_policy");
    (void)load_tool_policy();
    (void)load_tool_policy();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. Two equal lines show that a repeated load reports again.
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"info|LLM tool policy loaded (mode: Allowlist)",
                                        "info|LLM tool policy loaded (mode: Allowlist)"}));
}

}  // namespace
}  // namespace velto::chat
