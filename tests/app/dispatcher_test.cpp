/*
 * Tests the command dispatcher alone and then inside a running application. Alone, it must find
 * each name of a large table exactly, refuse near misses, keep the first of two equal names and
 * allocate nothing while searching; replaced global allocation functions count for that last
 * check. Inside the application, handlers that read one argument and answer it show the
 * conversions and error texts, and a blocking command shows that tasks overlap. Tables are looked
 * at in place, so the arrays behind them must live as long as the dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/shell_commands.hpp"
#include "framework/runtime.hpp"
#include "tests/app/app_fixture.hpp"

// Counts allocations made on the counting thread, to show that selection allocates nothing.
namespace {
// Per thread, so allocations made by other threads during the measurement are not charged to it.
thread_local bool t_counting = false;
// One total for the process, atomic because operator new may run on several threads at once.
std::atomic<int> g_allocations{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_counting_allocations = false;  // the sanitizer owns operator new
#else
constexpr bool k_counting_allocations = true;
// GCC pairs the inlined malloc/free of these replacements with new-expressions elsewhere in
// the file and warns; the pairs are consistent, since both sides are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // These functions serve the whole test program, so counting has to be switched on explicitly
    // around the code being measured.
    if (t_counting)
        ++g_allocations;
    // malloc(0) may return null, which would look like a failure here; asking for one byte gives a
    // distinct pointer as operator new requires.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    // The plain form of operator new reports failure by throwing and must not return null.
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form is replaced as well, because the compiler may call either one and both must
// release memory that came from malloc.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif

namespace velto::app {
namespace {

using fw::json;
using testing::json_of;
using testing::RunningApp;
using testing::text_of;

// Every name the page uses, as one table whose handlers answer their own name.
Result<json> echo_name(fw::Call& call) {
    // Answers the name the call arrived with, so one handler can serve the entire table.
    return json(std::string(call.command()));
}

// The number of names matters below: the size check expects 51 and the hit count expects 51 per
// round, so adding or removing a name means changing both.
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

// The caller has to keep the returned vector in a variable while a dispatcher built from it is in
// use.
std::vector<fw::Command> echo_table() {
    std::vector<fw::Command> table;
    for (auto name : k_page_commands)
        table.push_back({name, fw::Runs::at_once, echo_name});
    return table;
}

TEST(ShellDispatcher, FindsEveryNameExactlyAndNothingElse) {
    auto table = echo_table();
    std::vector<fw::CommandTable> tables = {table};
    Dispatcher dispatcher(tables);
    ASSERT_EQ(dispatcher.size(), 51u);
    for (auto name : k_page_commands) {
        const fw::Command* found = dispatcher.find(name);
        ASSERT_NE(found, nullptr) << name;
        // A non-null result alone could be the wrong entry, so the name is compared as well.
        EXPECT_EQ(found->name, name);
    }
    // Each string breaks a different shortcut: changed case, spaces at either end, a lost
    // underscore, a name one letter short or long, and the empty string. The entry of 13
    // characters is the 12 letters of close_window plus a zero character; a comparison that stops
    // at the zero would wrongly accept it. The very long names check that length is handled.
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
        EXPECT_EQ(dispatcher.find(name), nullptr) << name;
}

TEST(ShellDispatcher, SelectionAllocatesNothing) {
    // With the replacements compiled out the counter would stay at 0 and the test would pass
    // without measuring anything, so it is skipped.
    if (!k_counting_allocations)
        GTEST_SKIP() << "allocation counting is off under the sanitizer";
    auto table = echo_table();
    std::vector<fw::CommandTable> tables = {table};
    Dispatcher dispatcher(tables);
    // Views into the constant names, gathered before counting starts, so that neither building the
    // list nor walking it allocates during the measurement.
    std::vector<std::string_view> probes(std::begin(k_page_commands), std::end(k_page_commands));
    probes.push_back("not_a_command_at_all");
    // Differs from a real name in the last letter only, so the search must compare to the end
    // before it gives up.
    probes.push_back("mcp_get_statuS");
    int found = 0;
    // Reset directly before counting begins, since the vectors and the dispatcher above were built
    // with memory of their own.
    g_allocations = 0;
    t_counting = true;
    for (int round = 0; round < 100; ++round)
        for (auto name : probes)
            found += dispatcher.find(name) != nullptr;
    // Switched off before the expectations, because the test library may allocate while it
    // evaluates or reports them.
    t_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    // 100 rounds over 51 known names give 5100 hits, and the two unknown probes add nothing. This
    // also shows that the searches really took place.
    EXPECT_EQ(found, 5100);
}

TEST(ShellDispatcher, DuplicatesKeepTheFirstEntry) {
    // Both entries have the same name and handler and differ in how they run, so replacing the
    // first by the second would change behaviour.
    static constexpr fw::Command first[] = {{"same_name_cmd", fw::Runs::at_once, echo_name}};
    static constexpr fw::Command second[] = {{"same_name_cmd", fw::Runs::task, echo_name}};
    std::vector<fw::CommandTable> tables = {first, second};
    Dispatcher dispatcher(tables);
    EXPECT_EQ(dispatcher.size(), 1u);
    // Comparing addresses proves more than comparing names: the result is the caller's own first
    // entry, not the second one and not a copy.
    EXPECT_EQ(dispatcher.find("same_name_cmd"), &first[0]);
}

// Handlers that read one argument of each kind and answer what they read.
template <auto Read>
Result<json> reader(fw::Call& call) {
    // Read is a function fixed at compile time, so each instance is an ordinary function with the
    // signature a table entry needs.
    return Read(call.args());
}

// Like the readers after it, this returns a failure unchanged, so the message in the reply is the
// one the argument reader made.
Result<json> read_text(const fw::CommandArgs& a) {
    auto v = a.text("value");
    if (!v)
        return std::move(v).error();
    return json(*v);
}
Result<json> read_optional_text(const fw::CommandArgs& a) {
    auto v = a.optional_text("value");
    if (!v)
        return std::move(v).error();
    // Two levels are unpacked: the outer one says whether reading worked, the inner one whether a
    // value was there.
    return *v ? json(**v) : json("none");
}
Result<json> read_value(const fw::CommandArgs& a) {
    auto v = a.value("value");
    if (!v)
        return std::move(v).error();
    // Wrapped in an array so that a null that was read answers [null], which cannot be confused
    // with a bare null.
    return json::array({*v});
}
Result<json> read_optional_u32(const fw::CommandArgs& a) {
    auto v = a.optional_u32("value");
    if (!v)
        return std::move(v).error();
    // The condition tests the optional and not the number in it, so a value of 0 answers 0 and not
    // "none".
    return *v ? json(**v) : json("none");
}
Result<json> read_i32(const fw::CommandArgs& a) {
    auto v = a.i32("value");
    if (!v)
        return std::move(v).error();
    return json(*v);
}
Result<json> read_optional_i32(const fw::CommandArgs& a) {
    auto v = a.optional_i32("value");
    if (!v)
        return std::move(v).error();
    return *v ? json(**v) : json("none");
}
// The list is read as a whole: ["a", "b"] comes back as it is, while ["a", 1] fails because of its
// second element.
Result<json> read_optional_texts(const fw::CommandArgs& a) {
    auto v = a.optional_texts("value");
    if (!v)
        return std::move(v).error();
    return *v ? json(**v) : json("none");
}
// The 32-bit range applies to each element, so [1, 2147483648] fails although its first number
// fits.
Result<json> read_optional_i32s(const fw::CommandArgs& a) {
    auto v = a.optional_i32s("value");
    if (!v)
        return std::move(v).error();
    return *v ? json(**v) : json("none");
}

// kind_i32 is the entry that runs at_once; the rest are tasks. Errors have to read the same on
// both paths.
constexpr fw::Command k_kind_table[] = {
    {"kind_text", fw::Runs::task, reader<read_text>},
    {"kind_optional_text", fw::Runs::task, reader<read_optional_text>},
    {"kind_value", fw::Runs::task, reader<read_value>},
    {"kind_optional_u32", fw::Runs::task, reader<read_optional_u32>},
    {"kind_i32", fw::Runs::at_once, reader<read_i32>},
    {"kind_optional_i32", fw::Runs::task, reader<read_optional_i32>},
    {"kind_optional_texts", fw::Runs::task, reader<read_optional_texts>},
    {"kind_optional_i32s", fw::Runs::task, reader<read_optional_i32s>},
};

// For kind_text this gives "invalid args `value` for command `kind_text`: command kind_text
// missing required key value". The last word is the key, which happens to be called "value".
std::string missing(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key value";
}
// A bytes payload has no keys at all, and its text differs from the missing-key one. Optional
// readers report it too instead of answering "none".
std::string bytes_text(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: command " +
           std::string(command) +
           " expected a value for key value but the IPC call used a bytes payload";
}
// Used where the key was found but its value does not fit; the reason after the colon is left
// open.
std::string wrong_prefix(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: ";
}

// One call and its expected outcome. Success is expected exactly when `error` is empty.
struct KindCase {
    std::string command;
    fw::Payload payload;
    json answer;        // when the call succeeds
    std::string error;  // exact text, or a prefix when `prefix`
    bool prefix = false;
};

TEST(ShellDispatcher, ArgumentKindsAndTheirTexts) {
    RunningApp app({k_kind_table});
    ASSERT_EQ(app.build_error(), "");
    // Builds the object the readers expect, for instance {"value": "hi"} from obj("hi").
    auto obj = [](json v) { return fw::Payload(json{{"value", std::move(v)}}); };
    const fw::Payload empty = json::object();
    // Null under the key and no key at all are separate inputs: required readers fail on them with
    // different texts, except the plain value reader, which accepts null.
    const fw::Payload null_value = json{{"value", nullptr}};
    const fw::Payload bytes = fw::Bytes{1, 2, 3};
    // Besides ordinary values the list covers the limits of both integer types, one step beyond
    // them, a negative number for the unsigned reader, fractions, digits given as text ("12" is
    // not taken as 12), and an extra key, which is ignored.
    const std::vector<KindCase> cases = {
        {"kind_text", obj("hi"), "hi", ""},
        {"kind_text", empty, nullptr, missing("kind_text")},
        {"kind_text", null_value, nullptr, wrong_prefix("kind_text"), true},
        {"kind_text", obj(5), nullptr, wrong_prefix("kind_text"), true},
        {"kind_text", json::array({"hi"}), nullptr, missing("kind_text")},
        {"kind_text", bytes, nullptr, bytes_text("kind_text")},
        {"kind_text", json{{"value", "x"}, {"extra", 1}}, "x", ""},
        {"kind_optional_text", empty, "none", ""},
        {"kind_optional_text", null_value, "none", ""},
        {"kind_optional_text", bytes, nullptr, bytes_text("kind_optional_text")},
        {"kind_value", null_value, json::array({nullptr}), ""},
        {"kind_value", obj(json{{"a", 1}}), json::array({json{{"a", 1}}}), ""},
        {"kind_value", empty, nullptr, missing("kind_value")},
        {"kind_optional_u32", obj(4294967295u), 4294967295u, ""},
        {"kind_optional_u32", obj(0), 0, ""},
        {"kind_optional_u32", empty, "none", ""},
        {"kind_optional_u32", null_value, "none", ""},
        {"kind_optional_u32", obj(-1), nullptr, wrong_prefix("kind_optional_u32"), true},
        {"kind_optional_u32", obj(4294967296ll), nullptr, wrong_prefix("kind_optional_u32"), true},
        {"kind_optional_u32", obj(1.5), nullptr, wrong_prefix("kind_optional_u32"), true},
        {"kind_i32", obj(12), 12, ""},
        {"kind_i32", obj(-2147483648ll), -2147483648ll, ""},
        {"kind_i32", obj("12"), nullptr, wrong_prefix("kind_i32"), true},
        {"kind_i32", obj(12.5), nullptr, wrong_prefix("kind_i32"), true},
        {"kind_i32", obj(2147483648ll), nullptr, wrong_prefix("kind_i32"), true},
        {"kind_i32", null_value, nullptr, wrong_prefix("kind_i32"), true},
        {"kind_i32", empty, nullptr, missing("kind_i32")},
        {"kind_optional_i32", empty, "none", ""},
        {"kind_optional_i32", obj(-7), -7, ""},
        {"kind_optional_texts", obj(json::array({"a", "b"})), json::array({"a", "b"}), ""},
        {"kind_optional_texts", null_value, "none", ""},
        {"kind_optional_texts", obj(json::array({"a", 1})), nullptr,
         wrong_prefix("kind_optional_texts"), true},
        {"kind_optional_i32s", obj(json::array({1, -2})), json::array({1, -2}), ""},
        {"kind_optional_i32s", obj(json::array({1, 2147483648ll})), nullptr,
         wrong_prefix("kind_optional_i32s"), true},
    };
    for (const auto& c : cases) {
        // `cases` is const, so each call gets a copy of its payload and the original is still
        // there for the label.
        auto reply = app.call(c.command, c.payload);
        std::string label =
            c.command + " " +
            (std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump()
                                                     : std::string("<bytes>"));
        if (c.error.empty()) {
            // Asserted, not just expected, because an error's text would otherwise be compared
            // with the answer and add a second, misleading failure.
            ASSERT_TRUE(reply.ok()) << label << ": " << text_of(reply);
            EXPECT_EQ(json_of(reply), c.answer) << label;
        } else {
            ASSERT_FALSE(reply.ok()) << label << " answered " << json_of(reply).dump();
            if (c.prefix) {
                // A result of 0 means that the message starts with the expected prefix; a match
                // further in does not count.
                EXPECT_EQ(reply.error().message.rfind(c.error, 0), 0u)
                    << label << ": " << reply.error().message;
                // Makes sure that a reason was added after the prefix.
                EXPECT_GT(reply.error().message.size(), c.error.size()) << label;
            } else {
                EXPECT_EQ(reply.error().message, c.error) << label;
            }
        }
    }
}

TEST(ShellDispatcher, UnknownNamesAreLeftToTheFramework) {
    RunningApp app({shell_commands()});
    ASSERT_EQ(app.build_error(), "");
    // Close variants of real names plus one unrelated name. The reply must quote the name exactly
    // as sent, including the trailing space of the second one.
    for (std::string name : {"Toggle_devtools", "toggle_devtools ", "get_startupargs", "nope"}) {
        auto reply = app.call(name);
        ASSERT_FALSE(reply.ok()) << name;
        EXPECT_EQ(reply.error().message, "Command " + name + " not found");
    }
}

TEST(ShellDispatcher, TasksRunOffTheCallingThreadAndOverlap) {
    // Two calls of a blocking task command: the second one is answered while the first waits,
    // so calls overlap and answers come back in finishing order.
    static fw::Signal release;
    // Static, like the signal, so the table outlives the application that refers to it.
    static constexpr fw::Command table[] = {
        {"blocking_cmd", fw::Runs::task,
         [](fw::Call& call) -> Result<json> {
             auto which = call.args().text("which");
             if (!which)
                 return std::move(which).error();
             // Only the call that says "first" waits; the same handler answers "second" at once.
             // The limit keeps a broken run from hanging.
             if (*which == "first")
                 release.wait_for(std::chrono::seconds(20));
             return json(*which);
         }},
    };
    RunningApp app({table});
    std::atomic<bool> first_done{false};
    // call() blocks until the reply arrives, so the held call needs a thread of its own while the
    // test thread makes the other.
    std::thread first([&] {
        auto reply = app.call("blocking_cmd", json{{"which", "first"}});
        EXPECT_EQ(json_of(reply), "first");
        first_done = true;
    });
    auto second = app.call("blocking_cmd", json{{"which", "second"}});
    EXPECT_EQ(json_of(second), "second");
    // Still false because the first handler is waiting for the signal, which is given on the next
    // line.
    EXPECT_FALSE(first_done.load());
    release.notify();
    // The helper uses local variables by reference, so it has to finish before they go out of
    // scope. After the join the flag must be true.
    first.join();
    EXPECT_TRUE(first_done.load());
}

}  // namespace
}  // namespace velto::app
