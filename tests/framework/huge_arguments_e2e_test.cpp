// Arguments far larger than any page sends, end to end through velto-headless: they are refused
// at once, at a cost in memory of a small multiple of their size, and the error quotes only
// their start. Judged by answers and by the child's peak memory, never by time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/framework/fs_e2e.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/peak_memory.hpp"

namespace velto::test {
namespace {

const std::string ellipsis = "\xE2\x80\xA6";

// What an error quotes of an input: its first KiB, marked.
std::string cut(const std::string& input) {
    return input.substr(0, 1024) + ellipsis;
}

std::string repeated(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() < size)
        out.append(piece);
    out.resize(size);
    return out;
}

struct Refusal {
    const char* what;
    const char* command;
    json args;
    std::string error;
};

// A path of 16 MB cost some fifty bytes a part in the scope check and the path commands, and
// held the UI thread for seconds; past the bound it is refused before any of that.
TEST(FrameworkHugeArguments, PathsPastTheBoundAreRefusedAtOnce) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const std::size_t size = 16 * MiB;
    const std::string parts = repeated("a/", size);
    const std::string absolute = "/" + repeated("b", size - 1);
    const Refusal cases[] = {
        {"parts below a base folder",
         "plugin:fs|exists",
         {{"path", parts}, {"options", {{"baseDir", temp_dir}}}},
         "forbidden path: " + cut(parts)},
        {"one name without separators",
         "plugin:fs|exists",
         {{"path", absolute}},
         "forbidden path: " + cut(absolute)},
        {"normalize",
         "plugin:path|normalize",
         {{"path", parts}},
         "invalid args `path` for command `plugin:path|normalize`: invalid length 16777216, "
         "expected a path of at most 4096 bytes"},
        {"resolve",
         "plugin:path|resolve",
         {{"paths", {"x", parts}}},
         "invalid args `paths` for command `plugin:path|resolve`: invalid length 16777218, "
         "expected a path of at most 4096 bytes"},
    };
    for (const auto& c : cases) {
        PeakMemory memory(app->pid());
        const Answer answer = app->call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
        // The call's own text and its parsed tree, each once, and then little.
        EXPECT_LT(memory.above_idle(), 8 * size) << c.what;
    }
    // A trivial call behind them still answers.
    EXPECT_TRUE(app->call("plugin:path|is_absolute", {{"path", "/x"}}).ok);
}

// The bound is the system's own: a path of 4096 bytes is still a path, one byte more is not.
TEST(FrameworkHugeArguments, ThePathBoundIsExact) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const Answer temp = app->call("plugin:path|resolve_directory", {{"directory", temp_dir}});
    ASSERT_TRUE(temp.ok) << temp.error;
    std::string at_bound = temp.value.get<std::string>() + "/";
    at_bound += repeated("c", 4096 - at_bound.size());
    const std::string past = at_bound + "c";
    EXPECT_EQ(app->call("plugin:fs|exists", {{"path", at_bound}}).value, false);
    EXPECT_EQ(app->call("plugin:fs|exists", {{"path", past}}).error,
              "forbidden path: " + cut(past));
    EXPECT_EQ(app->call("plugin:path|normalize", {{"path", at_bound}}).value, at_bound);
    EXPECT_FALSE(app->call("plugin:path|normalize", {{"path", past}}).ok);
    const std::string half(2047, 'd');
    // Joined with a separator after each part: 2047 + 1 + 2047 + 1 is one past 4095 + 1.
    EXPECT_TRUE(app->call("plugin:path|join", {{"paths", {half, half}}}).ok);
    EXPECT_FALSE(app->call("plugin:path|join", {{"paths", {half, half + "dd"}}}).ok);
}

// An error about an input of 1 MB quotes its first KiB, whichever command refuses it.
TEST(FrameworkHugeArguments, AnErrorQuotesOnlyTheStartOfAHugeInput) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const std::string big = repeated("e", MiB);
    const Refusal cases[] = {
        {"a path",
         "plugin:fs|read_file",
         {{"path", "/" + big}},
         "forbidden path: " + cut("/" + big)},
        {"an event name",
         "plugin:event|emit",
         {{"event", big + "!"}},
         "invalid event name: " + cut(big)},
        {"a command name", big.c_str(), json::object(), "Command " + cut(big) + " not found"},
        {"a string where a number belongs",
         "plugin:path|resolve_directory",
         {{"directory", big}},
         "invalid args `directory` for command `plugin:path|resolve_directory`: invalid type: "
         "string \"" +
             cut(big) + "\", expected i32"},
        {"a link",
         "plugin:shell|open",
         {{"path", "ftp://" + big}},
         "opening " + cut("ftp://" + big) + " is not allowed"},
        {"a dataset's label",
         "validate_chart_data",
         {{"data",
           {{"chart_type", "bar"},
            {"labels", {"a", "b"}},
            {"datasets", {{{"label", big}, {"data", {1}}}}},
            {"title", "t"}}}},
         "Dataset '" + cut(big) + "' has 1 values but expected 2"},
    };
    for (const auto& c : cases) {
        const Answer answer = app->call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.what;
        EXPECT_LE(answer.error.size(), 4096u) << c.what;
        EXPECT_EQ(answer.error, c.error) << c.what;
    }
}

// A call line of `count` values: the call's own six (the line, its id, its name, the arguments,
// the event's name and the payload's array) and count - 6 zeros in the payload. The column
// where the value past `bound` starts is `column_past`.
struct TinyValues {
    std::string line;
    std::size_t column_past = 0;
};

TinyValues tiny_values(std::int64_t id, std::string_view command, std::size_t count,
                       std::size_t bound = 4'000'000) {
    TinyValues out;
    out.line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(command) +
               "\",\"args\":{\"event\":\"tiny\",\"payload\":[";
    out.column_past = out.line.size() + 2 * (bound + 1 - 6 - 1) + 1;
    out.line.reserve(out.line.size() + 2 * count);
    for (std::size_t i = 6; i < count; ++i)
        out.line += i + 1 < count ? "0," : "0";
    out.line += "]}}";
    return out;
}

std::string too_many_values(std::size_t column) {
    return "host refused the line: \"more than 4000000 values at line 1 column " +
           std::to_string(column) + "\"";
}

// A call of tiny values cost some twenty times its size as a tree (an event's payload twice),
// and held the process for seconds before any command ran. Past the bound it is refused, with
// the call's id, before any of the tree is built: it costs about its own line.
TEST(FrameworkHugeArguments, CallsOfTooManyValuesAreRefusedBeforeTheirTree) {
    // The line's own text as it grew; the sanitizer's allocator keeps what it freed a while.
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::size_t line_multiple = 4;
#else
    constexpr std::size_t line_multiple = 2;
#endif
    // The line's buffer alone reaches twice it as it grows; beside it the process's own pieces,
    // such as the stacks of workers a loaded machine makes the runtime start.
    constexpr std::size_t runtime_share = 4 * MiB;
    for (const char* command : {"get_system_prompt_version", "plugin:event|emit"}) {
        // Each in a process of its own: the memory a first line left free would hide a second's.
        auto started = HeadlessClient::start();
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        const std::int64_t id = app->reserve_id();
        const TinyValues call = tiny_values(id, command, 16 * MiB);  // a line of 32 MiB
        PeakMemory memory(app->pid());
        app->send_line(call.line);
        const Answer answer = app->wait_answer(id);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.error, too_many_values(call.column_past)) << command;
        EXPECT_LT(memory.above_idle(), line_multiple * call.line.size() + runtime_share) << command;
        EXPECT_EQ(app->call("get_system_prompt_version").value, "V2");
    }
}

// The bound is exact: an event comes whole at the bound, one value more is refused.
TEST(FrameworkHugeArguments, TheValueBoundIsExact) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    for (const std::size_t count : {4'000'000u, 4'000'001u}) {
        const std::int64_t id = app->reserve_id();
        const TinyValues call = tiny_values(id, "plugin:event|emit", count);
        app->send_line(call.line);
        const Answer answer = app->wait_answer(id);
        if (count == 4'000'000u) {
            ASSERT_TRUE(answer.ok) << answer.error;
            const auto payload = app->wait_event("tiny");
            ASSERT_TRUE(payload);
            EXPECT_EQ(payload->size(), count - 6);
        } else {
            EXPECT_EQ(answer.error, too_many_values(call.column_past));
        }
    }
    EXPECT_EQ(app->event_count("tiny"), 1u);
}

// Below the bound an event's payload goes on as it was read: emitting it costs no more than a
// command that ignores the same arguments, but for the event's line (a copy of the tree cost
// eight times the line and more).
TEST(FrameworkHugeArguments, AnEventsPayloadIsHandedOnWithoutASecondCopy) {
    std::uint64_t peaks[2] = {};
    std::size_t size = 0;
    const char* commands[] = {"get_system_prompt_version", "plugin:event|emit"};
    for (int i = 0; i < 2; ++i) {
        // Each in a process of its own, so that neither finds the other's memory free.
        auto started = HeadlessClient::start();
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        const std::int64_t id = app->reserve_id();
        const TinyValues call = tiny_values(id, commands[i], 3'000'000);
        size = call.line.size();
        PeakMemory memory(app->pid());
        app->send_line(call.line);
        const Answer answer = app->wait_answer(id);
        ASSERT_TRUE(answer.ok) << commands[i] << ": " << answer.error;
        peaks[i] = memory.above_idle();
        if (i == 1) {
            const auto payload = app->wait_event("tiny");
            ASSERT_TRUE(payload);
            EXPECT_EQ(payload->size(), 3'000'000u - 6);
        }
    }
    EXPECT_LT(peaks[1], peaks[0] + 4 * size)
        << "emit " << peaks[1] << " bytes, a command that ignores the payload " << peaks[0];
}

}  // namespace
}  // namespace velto::test
