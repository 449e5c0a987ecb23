// Arguments far larger than any page sends, end to end through velto-headless: they are refused
// at once, at a cost in memory of a small multiple of their size, and the error quotes only
// their start. Judged by answers and by the child's peak memory, never by time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_client.hpp"
#include "tests/support/peak_memory.hpp"

namespace velto::test {
namespace {

constexpr int temp_dir = 12;
constexpr std::size_t MiB = 1024 * 1024;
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

}  // namespace
}  // namespace velto::test
