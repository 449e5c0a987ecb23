/*
 * Checks how a registry takes in whole lists of tools: a sync replaces the contents only when the
 * set of names differs from what is held, and is otherwise skipped with a debug line. The log
 * shows which path ran, and the held names show the outcome. Lookup by name and the stored user id
 * are checked on registries of their own.
 */
#include "chat/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_tool_server.hpp"
#include "tests/support/log_capture.hpp"

namespace velto::chat {
namespace {

using velto::test::LogCapture;

using testing::tool;

TEST(ChatToolRegistry, SyncsReplaceOnlyWhenTheNameSetChanges) {
    ToolRegistry registry;
    LogCapture capture("Velto::chat::registry");
    struct Step {
        const char* name;
        std::vector<records::Tool> tools;
        // Holds just the lines this step adds, not the whole capture.
        std::vector<std::string> lines;
        std::vector<std::string> names_after;
    };
    auto described = [](std::string name, std::string description) {
        auto t = tool(std::move(name));
        t.description = std::move(description);
        return t;
    };
    // Steps share one registry, so each starts from what the previous one left. Order and
    // description don't count as a change, but "a" becoming "A" does. A duplicate is logged each
    // time it's met yet held once: two "x" entries give two lines and a total of 1.
    const std::vector<Step> steps = {
        {"empty on empty", {}, {"debug|Tools unchanged, skipping registry update"}, {}},
        {"first sync",
         {tool("a"), tool("b"), tool("c")},
         {"info|📦 Registering tool: a", "info|📦 Registering tool: b", "info|📦 Registering tool: c",
          "info|✅ Registered 3 tools in registry"},
         {"a", "b", "c"}},
        {"same names, other order and description",
         {described("c", "changed"), tool("a"), tool("b")},
         {"debug|Tools unchanged, skipping registry update"},
         {"a", "b", "c"}},
        {"a fourth tool",
         {tool("a"), tool("b"), tool("c"), tool("d")},
         {"info|📦 Registering tool: a", "info|📦 Registering tool: b", "info|📦 Registering tool: c",
          "info|📦 Registering tool: d", "info|✅ Registered 4 tools in registry"},
         {"a", "b", "c", "d"}},
        {"renamed by case",
         {tool("A"), tool("b"), tool("c"), tool("d")},
         {"info|📦 Registering tool: A", "info|📦 Registering tool: b", "info|📦 Registering tool: c",
          "info|📦 Registering tool: d", "info|✅ Registered 4 tools in registry"},
         {"A", "b", "c", "d"}},
        {"a name twice",
         {described("x", "first"), described("x", "second")},
         {"info|📦 Registering tool: x", "info|📦 Registering tool: x",
          "info|✅ Registered 1 tools in registry"},
         {"x"}},
        {"emptied", {}, {"info|✅ Registered 0 tools in registry"}, {}},
    };
    std::size_t seen = 0;
    for (const auto& step : steps) {
        registry.register_mcp_tools(step.tools);
        const auto lines = capture.lines();
        // The capture keeps growing, so earlier lines are cut off. The first step leaves seen at 1
        // and the second adds 4, so the third compares from index 5. Iterator offsets are signed,
        // hence the cast.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(seen),
                                           lines.end()),
                  step.lines)
            << step.name;
        seen = lines.size();
        EXPECT_EQ(registry.tool_names(), step.names_after) << step.name;
    }
}

TEST(ChatToolRegistry, KeepsEarlierDefinitionWhenUnchangedAndLaterOfDuplicates) {
    ToolRegistry registry;
    auto first = tool("t");
    first.description = "first";
    auto second = tool("t");
    second.description = "second";
    registry.register_mcp_tools({first, second});
    ASSERT_TRUE(registry.tool("t"));
    EXPECT_EQ(registry.tool("t")->description, "second");
    // The name set is still just "t", so this sync is skipped and the incoming description is
    // dropped.
    registry.register_mcp_tools({first});
    EXPECT_EQ(registry.tool("t")->description, "second");
    // Lookup respects case, unlike the policy check on tool names.
    EXPECT_FALSE(registry.tool("T"));
    EXPECT_EQ(registry.tool_count(), 1U);
}

TEST(ChatToolRegistry, UserIdIsReplaced) {
    ToolRegistry registry;
    EXPECT_FALSE(registry.user_id());
    EXPECT_FALSE(registry.has_api_client());
    // An id can be set while no API client is present.
    registry.set_user_id("first");
    registry.set_user_id("second");
    EXPECT_EQ(registry.user_id(), "second");
}

}  // namespace
}  // namespace velto::chat
