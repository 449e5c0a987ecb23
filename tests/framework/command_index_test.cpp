/*
 * Tests the index that maps a command's name to its Command: exact lookup, which entries add
 * leaves out, and that find does not touch the heap. The tests enter commands under a key, many of
 * them through echo_table and index_of, then probe with find. The index hands back the address of
 * the very object given to add, so a table has to outlive its index. To count allocations, the
 * global operator new is replaced for the whole program, but it counts only on a thread that has
 * switched counting on.
 */
#include "framework/detail/command_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <vector>

// Counts allocations made on the counting thread, to show that selection allocates nothing.
namespace {
// Per thread, so that allocations made elsewhere during the measurement do not disturb the count.
thread_local bool t_counting = false;
// Initialised at compile time, so it is ready even when operator new runs for other static objects
// before main.
std::atomic<int> g_allocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Without the replacements below, the count would stay at zero and the allocation test would pass
// without checking anything; it reads this constant and skips instead.
constexpr bool k_counting_allocations = false;  // the sanitizer owns operator new
#else
constexpr bool k_counting_allocations = true;
// GCC pairs the inlined malloc/free of these replacements with new-expressions elsewhere in
// the file and warns; the pairs are consistent, since both sides are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // The default operator new[] forwards to this function, so array allocations are counted too.
    // The increment itself allocates nothing and so cannot recurse.
    if (t_counting)
        ++g_allocations;
    // malloc(0) may return null, but operator new must return a usable pointer even for size zero,
    // so one byte is requested.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // This form of operator new may not report failure by returning null: callers use the result
    // unchecked.
    throw std::bad_alloc();
}
// Has to match the malloc above, so both must be changed together.
void operator delete(void* p) noexcept {
    std::free(p);
}
// The compiler may call this sized form instead of the plain one; free does not need the size.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace velto::fw {
namespace {

// Every name the page uses, as one table whose handlers answer their own name.
Result<json> echo_name(Call& call) {
    // No test here runs this handler. It gives the entries a non-empty handler, without which add
    // would leave them out.
    return json(std::string(call.command()));
}

// Some names are prefixes of others, such as "mcp_connect" and "mcp_connect_auto", so a prefix
// match would not be enough. Adding or removing a name also changes the expected 51 and 5100
// below.
constexpr std::string_view k_page_commands[] = {"close_window",
                                                "minimize_window",
                                                "toggle_maximize",
                                                "toggle_devtools",
                                                "get_startup_args",
                                                "get_startup_deep_link",
                                                "open_file_dialog",
                                                "open_folder_dialog",
                                                "save_file_dialog",
                                                "show_message_dialog",
                                                "write_temp_file",
                                                "get_file_extension",
                                                "validate_file_path",
                                                "validate_chart_data",
                                                "validate_table_data",
                                                "get_documents",
                                                "upload_document",
                                                "delete_document",
                                                "query_documents",
                                                "check_rag_health",
                                                "search_web",
                                                "azure_api_set_auth_token",
                                                "azure_api_get_auth_token",
                                                "azure_api_get_usage_stats",
                                                "azure_api_execute_tool",
                                                "chat_send_message",
                                                "llm_update_system_prompt",
                                                "llm_reset_conversation",
                                                "llm_get_conversation_info",
                                                "llm_get_conversation_history",
                                                "mcp_connect",
                                                "mcp_connect_auto",
                                                "mcp_disconnect",
                                                "mcp_get_status",
                                                "mcp_get_tools",
                                                "mcp_call_tool",
                                                "mcp_list_components",
                                                "mcp_read_properties",
                                                "mcp_open_file",
                                                "mcp_export_to_pdf",
                                                "mcp_export_to_excel",
                                                "mcp_get_system_prompt",
                                                "set_tool_registry_user_id",
                                                "get_system_prompt_version",
                                                "start_auth_server",
                                                "stop_auth_server",
                                                "is_auth_server_running",
                                                "get_auth_callback_url",
                                                "exchange_auth_code",
                                                "check_for_updates",
                                                "install_update"};

std::vector<Command> echo_table() {
    std::vector<Command> table;
    for (auto name : k_page_commands)
        table.push_back({name, Runs::at_once, echo_name});
    return table;
}

// The caller must keep the table alive and must not let it grow while the index is in use, since a
// reallocation would move the commands that the index points to.
CommandIndex index_of(std::span<const Command> table) {
    CommandIndex index;
    // The reference matters: with a copy, the index would hold the address of a loop variable that
    // is gone after each round.
    for (const auto& command : table)
        index.add(std::string(command.name), command);
    return index;
}

TEST(CommandIndex, FindsEveryNameExactlyAndNothingElse) {
    auto table = echo_table();
    CommandIndex index = index_of(table);
    // All 51 names must have been taken in, none dropped as a duplicate or as too long.
    ASSERT_EQ(index.size(), 51u);
    for (auto name : k_page_commands) {
        const Command* found = index.find(name);
        ASSERT_NE(found, nullptr) << name;
        // A non-null result could still be another command, so the name is compared as well.
        EXPECT_EQ(found->name, name);
    }
    // Near misses in letter case, surrounding whitespace and length, besides an empty and a very
    // long name. They are std::string because the NUL case needs its length: "close_window" has 12
    // characters and the NUL is the 13th, which a plain C string would lose.
    const std::vector<std::string> misses = {
        "Close_window",
        "CLOSE_WINDOW",
        "close_window ",
        " close_window",
        "closewindow",
        "close_windo",
        "get_startup_args\n",
        std::string("close_window\0", 13),
        "",
        "x",
        "mcp_get_statusx",
        "a_command_name_longer_than_any_real_one_at_all",
        std::string(200, 'a'),
        "mcp_get_tool",
        "toggle_devtool",
    };
    for (const auto& name : misses)
        EXPECT_EQ(index.find(name), nullptr) << name;
}

TEST(CommandIndex, SelectionAllocatesNothing) {
    if (!k_counting_allocations)
        GTEST_SKIP() << "allocation counting is off under the sanitizer";
    auto table = echo_table();
    CommandIndex index = index_of(table);
    // Built before counting starts, because filling the vector allocates.
    std::vector<std::string_view> probes(std::begin(k_page_commands), std::end(k_page_commands));
    probes.push_back("not_a_command_at_all");
    // As long as the real name and different only in its last letter, so the lookup has to compare
    // to the end to reject it.
    probes.push_back("mcp_get_statuS");
    int found = 0;
    g_allocations = 0;
    t_counting = true;
    for (int round = 0; round < 100; ++round)
        for (auto name : probes)
            found += index.find(name) != nullptr;
    // Switched off before the assertions, whose own allocations must not be counted.
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    // 100 rounds with 51 hits each; the two unknown names add nothing.
    EXPECT_EQ(found, 5100);
}

TEST(CommandIndex, DuplicatesAndEntriesWithoutANameOrHandlerAreLeftOut) {
    const Command first{"same_name_cmd", Runs::at_once, echo_name};
    const Command second{"same_name_cmd", Runs::task, echo_name};
    const Command nameless{"", Runs::at_once, echo_name};
    const Command no_handler{"no_handler_cmd", Runs::at_once, Handler()};
    // Its own name is short: the length that counts is that of the key passed to add.
    const Command too_long{"a", Runs::at_once, echo_name};
    CommandIndex index;
    index.add("same_name_cmd", first);
    index.add("same_name_cmd", second);
    index.add("", nameless);
    index.add("no_handler_cmd", no_handler);
    // One character above the limit, the shortest key that is too long.
    index.add(std::string(CommandIndex::k_max_name + 1, 'a'), too_long);
    EXPECT_EQ(index.size(), 1u);
    // Comparing addresses shows that the first entry stayed and the later duplicate did not
    // replace it.
    EXPECT_EQ(index.find("same_name_cmd"), &first);
    EXPECT_EQ(index.find("no_handler_cmd"), nullptr);
    EXPECT_EQ(index.find(std::string(CommandIndex::k_max_name + 1, 'a')), nullptr);
}

// A plugin's command is found under its whole page name only, and not as the application's.
TEST(CommandIndex, APluginCommandIsFoundByItsWholeName) {
    const Command read{"read_text_file", Runs::task, echo_name};
    CommandIndex index;
    // The key differs from the command's own name, "read_text_file", and only the key decides what
    // find matches.
    index.add("plugin:fs|read_text_file", read);
    // The misses that follow take the whole name apart: the bare command, the prefix with and
    // without its separator, a shortened plugin name, a trailing separator and a space in the
    // separator's place.
    EXPECT_EQ(index.find("plugin:fs|read_text_file"), &read);
    for (std::string_view miss :
         {"read_text_file", "plugin:fs|", "plugin:fs", "plugin:f|read_text_file",
          "plugin:fs|read_text_file|", "plugin:fs read_text_file"})
        EXPECT_EQ(index.find(miss), nullptr) << miss;
}

}  // namespace
}  // namespace velto::fw
