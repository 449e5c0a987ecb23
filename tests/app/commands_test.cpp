/*
 * Checks how commands read their arguments, what texts a bad argument produces, how unknown names
 * are answered and that task commands overlap. Small handlers read one argument called "value"
 * through the typed readers and send back what they read, so a test sees the result of a
 * conversion in the reply. A table of payloads and expected answers drives them through a running
 * application, and the error texts are compared as the caller receives them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_commands.hpp"
#include "framework/runtime.hpp"
#include "tests/app/app_fixture.hpp"

namespace velto::app {
namespace {

using fw::json;
using testing::json_of;
using testing::RunningApp;
using testing::text_of;

// Handlers that read the argument "value" with one reader each and answer what they read: the
// value itself, "none" for an absent optional one.
template <class T>
json answer_of(const T& value) {
    return json(value);
}
// Partial ordering prefers this overload when the reader yields an optional, so an absent value
// becomes "none" instead of a JSON null.
template <class T>
json answer_of(const std::optional<T>& value) {
    return value ? json(*value) : json("none");
}

// Read is a pointer to a member function of the arguments, so one template gives a separate
// handler for each reader. transform touches a success only; a failure passes through with its
// text unchanged, which is what the error cases compare.
template <auto Read>
Result<json> reader(fw::Call& call) {
    return (call.args().*Read)("value").transform([](const auto& v) { return answer_of(v); });
}

// A value answers inside an array, so that a null read stays apart from a failure's answer.
Result<json> read_value(fw::Call& call) {
    return call.args().read<json>("value").transform([](json&& v) { return json::array({v}); });
}

// One entry runs at_once and the others as tasks, so the expected texts are checked for both ways
// of running a handler.
const fw::Command k_kind_table[] = {
    {"kind_text", fw::Runs::task, reader<&fw::CommandArgs::read<std::string>>},
    {"kind_optional_text", fw::Runs::task, reader<&fw::CommandArgs::optional<std::string>>},
    {"kind_value", fw::Runs::task, read_value},
    {"kind_optional_u32", fw::Runs::task, reader<&fw::CommandArgs::optional<std::uint32_t>>},
    {"kind_i32", fw::Runs::at_once, reader<&fw::CommandArgs::read<std::int32_t>>},
    {"kind_optional_i32", fw::Runs::task, reader<&fw::CommandArgs::optional<std::int32_t>>},
    {"kind_optional_texts", fw::Runs::task,
     reader<&fw::CommandArgs::optional<std::vector<std::string>>>},
    {"kind_optional_i32s", fw::Runs::task,
     reader<&fw::CommandArgs::optional<std::vector<std::int32_t>>>},
};

// The exact text for an absent key. The command name occurs twice in it, so the text is built from
// the name instead of being repeated in each case.
std::string missing(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key value";
}
std::string bytes_text(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: command " +
           std::string(command) +
           " expected a value for key value but the IPC call used a bytes payload";
}
// Only the fixed start of a conversion failure. What follows depends on the value that was
// refused, so those cases compare a prefix.
std::string wrong_prefix(std::string_view command) {
    return "invalid args `value` for command `" + std::string(command) + "`: ";
}

struct KindCase {
    std::string command;
    fw::Payload payload;
    json answer;        // when the call succeeds
    // An empty string marks a case that must succeed; `answer` is then compared, and otherwise it
    // is ignored.
    std::string error;  // exact text, or a prefix when `prefix`
    bool prefix = false;
};

TEST(AppCommands, ArgumentKindsAndTheirTexts) {
    RunningApp app({k_kind_table});
    ASSERT_EQ(app.build_error(), "");
    // Wraps a value under the one key the handlers read: obj(5) is the payload {"value": 5}.
    auto obj = [](json v) { return fw::Payload(json{{"value", std::move(v)}}); };
    const fw::Payload empty = json::object();
    // The key is present but null, which is not the same as `empty`: a required text reports a
    // wrong value here and a missing key there, while an optional reader answers "none" to both.
    const fw::Payload null_value = json{{"value", nullptr}};
    const fw::Payload bytes = fw::Bytes{1, 2, 3};
    // The integer cases sit on the edges of their types: 4294967295 is the largest 32-bit unsigned
    // value and 4294967296 must fail, -2147483648 is the smallest signed one and 2147483648 is one
    // too large. Fractions such as 12.5 must fail instead of being rounded. An array payload has
    // no keys, so ["hi"] reports a missing key.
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
        auto reply = app.call(c.command, c.payload);
        std::string label =
            c.command + " " +
            (std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump()
                                                     : std::string("<bytes>"));
        if (c.error.empty()) {
            ASSERT_TRUE(reply.ok()) << label << ": " << text_of(reply);
            EXPECT_EQ(json_of(reply), c.answer) << label;
        } else {
            ASSERT_FALSE(reply.ok()) << label << " answered " << json_of(reply).dump();
            if (c.prefix) {
                // rfind with start 0 can match only at position 0, so this tests that the message
                // begins with the expected text.
                EXPECT_EQ(reply.error().message.rfind(c.error, 0), 0u)
                    << label << ": " << reply.error().message;
                // Some reason has to follow the prefix; a message that stops after the colon fails
                // here.
                EXPECT_GT(reply.error().message.size(), c.error.size()) << label;
            } else {
                EXPECT_EQ(reply.error().message, c.error) << label;
            }
        }
    }
}

TEST(AppCommands, UnknownNamesAreLeftToTheFramework) {
    RunningApp app({shell_commands()});
    ASSERT_EQ(app.build_error(), "");
    // The first three are near misses of real names (a capital, a trailing space, a lost
    // underscore), so a lookup that ignores case or trims its input would be caught.
    for (std::string name : {"Toggle_devtools", "toggle_devtools ", "get_startupargs", "nope"}) {
        auto reply = app.call(name);
        ASSERT_FALSE(reply.ok()) << name;
        EXPECT_EQ(reply.error().message, "Command " + name + " not found");
    }
}

TEST(AppCommands, TasksRunOffTheCallingThreadAndOverlap) {
    // Two calls of a blocking task command: the second one is answered while the first waits,
    // so calls overlap and answers come back in finishing order.
    static fw::Signal release;
    // The handler captures nothing and reaches `release` because that is static.
    static const fw::Command table[] = {
        {"blocking_cmd", fw::Runs::task,
         [](fw::Call& call) -> Result<json> {
             auto which = call.args().read<std::string>("which");
             if (!which)
                 return std::move(which).error();
             // The wait is bounded, so a test that never gets to notify() ends after 20 seconds
             // instead of hanging.
             if (*which == "first")
                 release.wait_for(std::chrono::seconds(20));
             return json(*which);
         }},
    };
    RunningApp app({table});
    // Written by the helper thread and read by the test thread, hence atomic.
    std::atomic<bool> first_done{false};
    std::thread first([&] {
        auto reply = app.call("blocking_cmd", json{{"which", "first"}});
        EXPECT_EQ(json_of(reply), "first");
        first_done = true;
    });
    auto second = app.call("blocking_cmd", json{{"which", "second"}});
    EXPECT_EQ(json_of(second), "second");
    // The first call cannot have been answered yet, as its handler is held until the notify()
    // below. If calls ran one after another, "second" could come back only after "first".
    EXPECT_FALSE(first_done.load());
    // This must come before the join, or the join would sit out the handler's whole wait.
    release.notify();
    first.join();
    EXPECT_TRUE(first_done.load());
}

}  // namespace
}  // namespace velto::app
