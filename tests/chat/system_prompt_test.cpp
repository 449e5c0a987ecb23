/*
 * Checks the system prompt in three stages: the raw template, the template with its placeholders
 * filled, and the prompt built from application state. Filling puts the status in place of one
 * placeholder and nothing in place of the other, so the length sums here hold only while the
 * template has each of them once. The last stage compares against a direct fill, which leaves just
 * the choice of status to be tested there.
 */
#include "chat/system_prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/tool_server.hpp"
#include "state/app_state.hpp"

namespace velto::chat {
namespace {

// Checks both directions, so a lone CR fails as well as a lone LF: "a\r\nb" passes, "a\n" and
// "a\r" don't. The tests at either end of the text come first in each condition and keep the index
// in range. Empty text passes.
bool only_crlf_line_ends(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

TEST(ChatSystemPrompt, TemplateShape) {
    const std::string_view text = system_prompt_template();
    EXPECT_GT(text.size(), 6500U);
    EXPECT_LT(text.size(), 8000U);
    EXPECT_TRUE(only_crlf_line_ends(text));
    EXPECT_TRUE(text.ends_with("## Specifics\r\n{context_section}\r\n\r\n"));
    for (std::string_view placeholder : {"{server_status}", "{context_section}"}) {
        const auto first = text.find(placeholder);
        // Must stop the test on failure, since npos + 1 below would wrap to 0 and search from the
        // start.
        ASSERT_NE(first, std::string_view::npos) << placeholder;
        EXPECT_EQ(text.find(placeholder, first + 1), std::string_view::npos) << placeholder;
    }
    EXPECT_TRUE(text.starts_with(
        "You're Velto, my helpful assistant for CAD engineering and SolidWorks workflows. You're a "
        "helpful colleague \u2014 direct, practical, and focused on getting things done.\r\n"));
    // The headings, in order, each on a line of its own.
    const std::vector<std::string> headings = {"## Core Tool Usage Principles",
                                               "## CAD-Specific Guidance",
                                               "### SolidWorks Operations",
                                               "## Tools & Capabilities",
                                               "### When to USE tools:",
                                               "### When NOT to use tools:",
                                               "### File Selection & Save Dialogs",
                                               "### Tool Usage Pattern:",
                                               "## Common Workflows",
                                               "### Property Management",
                                               "### Batch Export",
                                               "### RAG (Uploaded Documents)",
                                               "### RAG Tool Safety and Scope",
                                               "## Tool Selection Priority",
                                               "## Safety & Confirmation",
                                               "### Tool Parameter Handling:",
                                               "### Always confirm before:",
                                               "### Execute without confirmation:",
                                               "## Response Formatting",
                                               "### When structuring longer responses:",
                                               "## Specifics"};
    std::size_t from = 0;
    for (const auto& heading : headings) {
        // The surrounding line ends keep "## Specifics" from matching inside a deeper heading such
        // as "### Specifics".
        const auto at = text.find("\r\n" + heading + "\r\n", from);
        ASSERT_NE(at, std::string_view::npos) << heading;
        // Lands two characters before the heading's end, because at points to the CR LF in front
        // of it. With at = 100 and the 12 characters of "## Specifics", the closing CR is at 114
        // and from is 112. The next search can therefore reuse that closing CR LF as its own
        // opening one.
        from = at + heading.size();
    }
    // These phrases need only be present; their order isn't checked.
    for (std::string_view quoted :
         {"**Execute tools immediately when needed**",
          "Do NOT tell the user you will call a tool. Call it now.",
          "**Be persistent with tool usage**", "**Use tools when you need them**",
          "**Handle errors gracefully**", "**For ambiguous requests**",
          "Ask ONE clarifying question before proceeding, then execute the tools needed.",
          "\r\n**MCP Server Status**: {server_status}\r\n", "**IMPORTANT**:",
          "Only use the tools you have been provided with.", "`cad_ListComponents`",
          "`cad_BatchExportToFormat`", "`web_search`", "`file_browse`", "`file_save_dialog`",
          "computer://", "/mnt/user-data/outputs/", "would you like me to", "should I"})
        EXPECT_NE(text.find(quoted), std::string_view::npos) << quoted;
}

TEST(ChatSystemPrompt, FillingTheStatus) {
    // Taken from the template itself, so edits to its prose don't disturb the sums below.
    const std::size_t base = system_prompt_template().size();
    struct Case {
        const char* name;
        std::string status;
        std::string expected_line;
    };
    // The last two rows fix the order of replacement. The status goes in first and the context
    // placeholder is removed afterwards, so a copy of it inside the status vanishes too. The
    // inserted status isn't searched again for its own placeholder, which stays as plain text.
    const std::vector<Case> cases = {
        {"not connected", "Not connected", "**MCP Server Status**: Not connected"},
        {"windows path", "C:\\Program Files\\Velto Server\\server.exe",
         "**MCP Server Status**: C:\\Program Files\\Velto Server\\server.exe"},
        {"non-ascii", "/opt/v\u00e9lto/\u30b5\u30fc\u30d0",
         "**MCP Server Status**: /opt/v\u00e9lto/\u30b5\u30fc\u30d0"},
        {"empty path", "", "**MCP Server Status**: "},
        {"status holding the context placeholder", "a{context_section}b",
         "**MCP Server Status**: ab"},
        {"status holding its own placeholder", "{server_status}",
         "**MCP Server Status**: {server_status}"},
    };
    for (const auto& c : cases) {
        const std::string prompt = fill_system_prompt(c.status);
        EXPECT_NE(prompt.find("\r\n" + c.expected_line + "\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(prompt.find("{context_section}"), std::string::npos) << c.name;
        // The context is filled with nothing, so its line stays behind as an empty one.
        EXPECT_TRUE(prompt.ends_with("## Specifics\r\n\r\n\r\n")) << c.name;
        EXPECT_TRUE(only_crlf_line_ends(prompt)) << c.name;
        const bool loses_context =
            std::string_view(c.status).find("{context_section}") != std::string_view::npos;
        // The placeholders are 15 and 17 characters long, 32 together. The sum fails for
        // "a{context_section}b", which has 19 characters but adds only 2 to the prompt.
        if (!loses_context) {
            EXPECT_EQ(prompt.size(), base - 32 + c.status.size()) << c.name;
        }
    }
    // "Not connected" has 13 characters, and 13 - 32 = -19.
    EXPECT_EQ(fill_system_prompt("Not connected").size(), base - 19);
}

TEST(ChatSystemPrompt, BuiltFromTheRecordedServerPath) {
    state::AppState state;
    // A new state has no recorded path, and the prompt then says so in words.
    EXPECT_EQ(build_system_prompt(state), fill_system_prompt("Not connected"));
    state.mcp_status.server_path = "/usr/lib/velto/velto-server --stdio";
    EXPECT_EQ(build_system_prompt(state),
              fill_system_prompt("/usr/lib/velto/velto-server --stdio"));
    // A path that is set but empty counts as recorded, so the status is left blank instead of
    // reading "Not connected".
    state.mcp_status.server_path = "";
    EXPECT_EQ(build_system_prompt(state), fill_system_prompt(""));
    EXPECT_EQ(system_prompt_version, "V2");
}

}  // namespace
}  // namespace velto::chat
