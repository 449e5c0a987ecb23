/*
 * Starts the headless application as a separate process and drives it as the page would, by named
 * commands with JSON arguments. Tests either use the default world folder or build their own,
 * prepare files or environment in it before the start, and then read back answers, the log and the
 * files the application left there. `call` sends a command and waits; `send` and `wait_answer`
 * split that in two, so that many commands can be under way at once. Dialogs are answered by a
 * script set up ahead of the command that opens them.
 */
#include <unistd.h>

// The environment file, the registry stamp, and the dialog, temporary-file and validation
// commands, end to end through velto-headless.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {
namespace fs = std::filesystem;

// `env_text` and `mode` describe the .env file put in the world folder, while `environment` is
// handed to the process directly. The outcome is seen through a single log line: at the warn level
// it is filtered out, otherwise it appears.
struct EnvCase {
    const char* what;
    std::string env_text;
    mode_t mode;
    std::vector<platform::EnvOverride> environment;
    bool info_shown;  // the stamp's INFO line reaches the log
};

TEST(FileOperationsHeadless, TheEnvironmentFileSetsTheLogFilterUnlessRefusedOrOverridden) {
    // In the first case `${LEVEL}` expands to warn, so the INFO line disappears. With mode 0666
    // the file is not used, and the line is back. In the last case the key with a space in it ends
    // the use of the file, so the valid setting on the next line has no effect either.
    const std::vector<EnvCase> cases = {
        {"a safe file in a parent folder", "LEVEL=warn\nVELTO_LOG=${LEVEL}\n", 0600, {}, false},
        {"a file others may change", "VELTO_LOG=warn\n", 0666, {}, true},
        {"the environment wins", "VELTO_LOG=warn\n", 0600, {{"VELTO_LOG", "info"}}, true},
        {"a bad line before the setting", "two words=x\nVELTO_LOG=warn\n", 0600, {}, true},
    };
    for (const auto& c : cases) {
        std::string world = make_temp_folder("velto-files-e2e");
        ASSERT_FALSE(world.empty());
        // The process starts two levels below the .env file, so the file is found only if the
        // search climbs through the parent folders.
        fs::create_directories(fs::path(world) / "work" / "deeper");
        // The stream closes at the end of the statement, and the mode is set afterwards by
        // `chmod`, because the mode of a newly created file is cut by the umask: 0666 would
        // commonly come out as 0644 and the case would test nothing.
        std::ofstream(fs::path(world) / ".env") << c.env_text;
        ::chmod((fs::path(world) / ".env").c_str(), c.mode);
        {
            // The client lives in a block of its own, so it is gone before the folder it works in
            // is deleted.
            auto started = HeadlessClient::start({.environment = c.environment,
                                                  .working_directory = world + "/work/deeper",
                                                  .world = world});
            ASSERT_TRUE(started) << started.error().message;
            auto& app = *started;
            // The log is searched after the process has ended, so a missing line means that it was
            // filtered and not that it was still to come.
            auto status = app->finish();
            ASSERT_TRUE(status) << status.error().message;
            EXPECT_EQ(status->code, 0) << c.what;
            bool shown = app->log_text().find("INFO Velto: Version written to registry") !=
                         std::string::npos;
            EXPECT_EQ(shown, c.info_shown) << c.what << "\n" << app->log_text();
        }
        remove_tree(world);
    }
}

TEST(FileOperationsHeadless, EveryStartStampsTheRegistry) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    // An answered command shows that start-up is over, so the stamp can be read without waiting
    // for it.
    ASSERT_TRUE(app->call("get_file_extension", {{"filePath", "x.y"}}).ok);
    // Here the registry is a folder tree: a key is a path of lower-case folders and a value is a
    // file whose name starts with "@", holding the type on the first line and the text after it.
    fs::path key = fs::path(app->world()) / "hkcu" / "software" / "velto" / "velto";
    // One version: the build's, in the stamp and in what the page and the update check read.
    EXPECT_EQ(read_file(key / "@version"), "REG_SZ\n" + std::string(build::version));
    EXPECT_EQ(app->call("plugin:app|version").value, std::string(build::version));
    // The install location is the folder that holds the program, without the program's name.
    EXPECT_EQ(read_file(key / "@installlocation"),
              "REG_SZ\n" + fs::path(headless_program()).parent_path().string());
    EXPECT_NE(app->log_text().find("INFO Velto: Version written to registry"), std::string::npos);
}

TEST(FileOperationsHeadless, AStampThatFailsIsOneWarningAndTheAppRuns) {
    std::string world = make_temp_folder("velto-files-e2e");
    ASSERT_FALSE(world.empty());
    // A regular file stands where a folder would be needed, so creating "blocked/registry" fails
    // with ENOTDIR, error 20 on Linux. Permissions would not do as an obstacle, since root passes
    // them.
    std::ofstream(fs::path(world) / "blocked") << "a file where the registry folder must be";
    {
        auto started = HeadlessClient::start(
            {.environment = {{"VELTO_REGISTRY_HKCU", world + "/blocked/registry"}},
             .world = world});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        // The command has to work as usual: a failed stamp costs a warning and nothing else.
        auto answer = app->call("get_file_extension", {{"filePath", "C:\\a\\b.TXT"}});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, "txt");
        std::string log = app->log_text();
        EXPECT_NE(
            log.find(
                "WARN Velto: Failed to write version to registry: Not a directory (os error 20)"),
            std::string::npos)
            << log;
        // The success line must be absent as well, or the log would claim both outcomes.
        EXPECT_EQ(log.find("Version written to registry"), std::string::npos) << log;
    }
    remove_tree(world);
}

TEST(FileOperationsHeadless, DialogsTempFilesAndValidationAnswerThePage) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;

    // The scripted reply comes before the command, and the path it names need not exist: the
    // command hands back what the dialog chose.
    app->script_dialog({{"kind", "file"}, {"path", "/models/gear.sldprt"}});
    auto picked = app->call("open_file_dialog");
    ASSERT_TRUE(picked.ok) << picked.error;
    EXPECT_EQ(picked.value, "/models/gear.sldprt");

    app->script_dialog({{"kind", "cancel"}});
    auto cancelled =
        app->call("save_file_dialog", {{"defaultName", "out.pdf"}, {"fileExtension", "pdf"}});
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    // Cancelling is a successful answer with a null value, which the page can tell from an error.
    EXPECT_TRUE(cancelled.value.is_null());
    // Asked right after a cancelled dialog: the window must not be left on top of others and must
    // have the focus.
    auto state = app->query("window_state");
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_EQ(state.value["always_on_top"], false);
    EXPECT_EQ(state.value["focused"], true);

    app->script_dialog({{"kind", "message"}, {"confirmed", true}});
    auto confirmed = app->call("show_message_dialog",
                               {{"title", "Export"}, {"message", "Done"}, {"dialogType", "info"}});
    ASSERT_TRUE(confirmed.ok) << confirmed.error;
    EXPECT_EQ(confirmed.value, true);

    auto requests = app->query("dialog_requests");
    ASSERT_TRUE(requests.ok) << requests.error;
    // The cancelled dialog is recorded like the others, in the order of opening. The size is
    // asserted because the lines below index up to 2.
    ASSERT_EQ(requests.value.size(), 3u);
    EXPECT_EQ(requests.value[0]["kind"], "file");
    EXPECT_EQ(requests.value[1]["kind"], "save");
    EXPECT_EQ(requests.value[2]["kind"], "message");
    EXPECT_EQ(requests.value[2]["title"], "Export");

    auto written = app->call("write_temp_file", {{"content", "a,b\n"}, {"extension", "csv"}});
    ASSERT_TRUE(written.ok) << written.error;
    fs::path path = written.value.get<std::string>();
    // The private temporary folder inside TMPDIR, not the shared one.
    EXPECT_EQ(path.parent_path(),
              fs::path(app->world()) / "tmp" / ("velto-" + std::to_string(::geteuid())));
    EXPECT_TRUE(path.filename().string().starts_with("harnu_"));
    EXPECT_EQ(path.extension(), ".csv");
    EXPECT_EQ(read_file(path), "a,b\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The slash alone is enough for the refusal, and the message reaches the page word for word as
    // the writer gives it.
    auto refused = app->call("write_temp_file", {{"content", "x"}, {"extension", "/etc/x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "Invalid extension: it must not contain '\\', '/', ':' or a NUL character");

    auto table = app->call("validate_table_data",
                           {{"data", {{"headers", {"a", "b"}}, {"rows", {{"1", "2", "3"}}}}}});
    EXPECT_FALSE(table.ok);
    EXPECT_EQ(table.error, "Row 0 has 3 columns but expected 2");
    // Uses the path answered earlier, so the written file is also recognised as a file through the
    // command.
    auto file = app->call("validate_file_path", {{"filePath", path.string()}});
    EXPECT_TRUE(file.ok && file.value == true) << file.error;
}

// Wall-clock milliseconds since the epoch, the same count that the writer puts into its names, so
// the two can be compared as numbers.
std::uint64_t clock_millis() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The page can make the temporary names of the seconds to come itself, in its $TEMP: every call
// of a burst with that prefix still gets a file of its own, none of the page's is touched.
TEST(FileOperationsHeadless, TempFileNamesThePageTookAheadStillGiveEveryCallAFile) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    // Builds the name the writer would try first for the prefix "burst" with the default
    // extension.
    const auto page_name = [](std::uint64_t millis) {
        return "burst_" + std::to_string(millis) + ".json";
    };
    // Until the names taken reach two seconds past the clock: further than a thousand tries
    // counting up from the clock could go within the burst.
    const std::uint64_t first = clock_millis();
    std::uint64_t taken = first;  // [first, taken) are the page's
    // The limit is taken from the steady clock, which does not jump when the system time is set.
    const auto deadline = std::chrono::steady_clock::now() + hang_bound();
    // Making the names takes time too, so the lead is measured again after each round. Starting at
    // 10,000, a round takes names up to 13,000; if it ends at 10,800 the lead is 2,200 and the
    // loop stops, but at 11,500 it is 1,500 and another round goes up to 14,500.
    while (taken < clock_millis() + 2000) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "names made up to " << taken;
        std::vector<std::int64_t> ids;
        // `until` is fixed when the round starts; read afresh on each pass, the moving clock would
        // keep pushing the end away.
        for (const std::uint64_t until = clock_millis() + 3000; taken < until; ++taken)
            ids.push_back(
                app->send("plugin:fs|write_text_file", {{"path", page_name(taken)},
                                                        {"data", "theirs"},
                                                        {"options", {{"baseDir", temp_dir}}}}));
        // All names must be confirmed on disk before the burst, or a call could still find its
        // name free.
        for (const auto id : ids) {
            const Answer made = app->wait_answer(id);
            ASSERT_TRUE(made.ok) << made.error;
        }
    }

    constexpr int burst = 50;
    std::vector<std::int64_t> calls;
    // The calls are sent without waiting for answers, so that several can fall into the same
    // millisecond.
    for (int i = 0; i < burst; ++i)
        calls.push_back(app->send("write_temp_file",
                                  {{"content", "mine " + std::to_string(i)}, {"prefix", "burst"}}));
    // Group 1 is the millis and group 2 the optional random part; whether group 2 matched tells
    // which kind of name was given.
    const std::regex name(R"(burst_([0-9]+)(_[0-9a-f]{16})?\.json)");
    std::set<fs::path> paths;
    for (int i = 0; i < burst; ++i) {
        const Answer answer = app->wait_answer(calls[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(answer.ok) << "call " << i << ": " << answer.error;
        const fs::path path = answer.value.get<std::string>();
        std::smatch parts;
        // The match results point into this string, so it needs a name and must live as long as
        // `parts` is used.
        const std::string file = path.filename().string();
        ASSERT_TRUE(std::regex_match(file, parts, name)) << file;
        // The clock's own name only where the page had not taken it.
        EXPECT_EQ(parts[2].matched, std::stoull(parts[1].str()) < taken) << file;
        // The text carries the call's number, so an answer that leads to another call's file is
        // noticed.
        EXPECT_EQ(read_file(path), "mine " + std::to_string(i));
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(burst));
    const fs::path temp = paths.begin()->parent_path();
    // Samples the first, middle and last name of the page's range; the end is exclusive, hence
    // `taken - 1`.
    for (const std::uint64_t millis : {first, (first + taken) / 2, taken - 1})
        EXPECT_EQ(read_file(temp / page_name(millis)), "theirs");
}

// Both run at once on the UI thread: past their bounds they are refused before the value is read
// into a record (the bound's message comes before the count checks').
TEST(FileOperationsHeadless, TablesAndChartsPastTheirBoundsAreRefused) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    // One header and 1,000,000 rows of one cell make 1,000,001 cells, one more than the bound.
    const json rows(std::vector<json>(1'000'000, json::array({"x"})));
    // These 1,000,001 points pass the bound on their own, and the two labels bring the count to
    // 1,000,003.
    const json points(std::vector<int>(1'000'001, 2));
    struct Case {
        const char* command;
        json data;
        std::string error;
    } cases[] = {
        {"validate_table_data",
         {{"headers", {"Part"}}, {"rows", rows}},
         "Table must have at most 1000000 cells"},
        // The counts differ too: the bound is checked first.
        {"validate_chart_data",
         {{"chart_type", "bar"},
          {"labels", {"a", "b"}},
          {"datasets", {{{"label", "d"}, {"data", points}}}},
          {"title", "t"}},
         "Chart must have at most 1000000 values"},
    };
    for (const auto& c : cases) {
        auto answer = app->call(c.command, {{"data", c.data}});
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.error, c.error) << c.command;
    }
    // A small table shows that the command still accepts valid data. It answers with the table
    // itself, and a null title is left out of the answer instead of coming back as null.
    auto table = app->call("validate_table_data",
                           {{"data", {{"headers", {"a"}}, {"rows", {{"1"}}}, {"title", nullptr}}}});
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_EQ(table.value, json({{"headers", {"a"}}, {"rows", {{"1"}}}}));
}

}  // namespace
}  // namespace velto::test
