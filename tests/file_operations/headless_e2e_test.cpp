#include <unistd.h>

// The environment file, the registry stamp, and the dialog, temporary-file and validation
// commands, end to end through velto-headless.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct EnvCase {
    const char* what;
    std::string env_text;
    mode_t mode;
    std::vector<platform::EnvOverride> environment;
    bool info_shown;  // the stamp's INFO line reaches the log
};

TEST(FileOperationsHeadless, TheEnvironmentFileSetsTheLogFilterUnlessRefusedOrOverridden) {
    const std::vector<EnvCase> cases = {
        {"a safe file in a parent folder", "LEVEL=warn\nVELTO_LOG=${LEVEL}\n", 0600, {}, false},
        {"a file others may change", "VELTO_LOG=warn\n", 0666, {}, true},
        {"the environment wins", "VELTO_LOG=warn\n", 0600, {{"VELTO_LOG", "info"}}, true},
        {"a bad line before the setting", "two words=x\nVELTO_LOG=warn\n", 0600, {}, true},
    };
    for (const auto& c : cases) {
        std::string world = make_temp_folder("velto-files-e2e");
        ASSERT_FALSE(world.empty());
        fs::create_directories(fs::path(world) / "work" / "deeper");
        std::ofstream(fs::path(world) / ".env") << c.env_text;
        ::chmod((fs::path(world) / ".env").c_str(), c.mode);
        {
            auto started = HeadlessClient::start({.environment = c.environment,
                                                  .working_directory = world + "/work/deeper",
                                                  .world = world});
            ASSERT_TRUE(started) << started.error().message;
            auto& app = *started;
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
    ASSERT_TRUE(app->call("get_file_extension", {{"filePath", "x.y"}}).ok);
    fs::path key = fs::path(app->world()) / "hkcu" / "software" / "velto" / "velto";
    // One version: the build's, in the stamp and in what the page and the update check read.
    EXPECT_EQ(read(key / "@version"), "REG_SZ\n" + std::string(build::version));
    EXPECT_EQ(app->call("plugin:app|version").value, std::string(build::version));
    EXPECT_EQ(read(key / "@installlocation"),
              "REG_SZ\n" + fs::path(headless_program()).parent_path().string());
    EXPECT_NE(app->log_text().find("INFO Velto: Version written to registry"), std::string::npos);
}

TEST(FileOperationsHeadless, AStampThatFailsIsOneWarningAndTheAppRuns) {
    std::string world = make_temp_folder("velto-files-e2e");
    ASSERT_FALSE(world.empty());
    std::ofstream(fs::path(world) / "blocked") << "a file where the registry folder must be";
    {
        auto started = HeadlessClient::start(
            {.environment = {{"VELTO_REGISTRY_HKCU", world + "/blocked/registry"}},
             .world = world});
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        auto answer = app->call("get_file_extension", {{"filePath", "C:\\a\\b.TXT"}});
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.value, "txt");
        std::string log = app->log_text();
        EXPECT_NE(
            log.find(
                "WARN Velto: Failed to write version to registry: Not a directory (os error 20)"),
            std::string::npos)
            << log;
        EXPECT_EQ(log.find("Version written to registry"), std::string::npos) << log;
    }
    remove_tree(world);
}

TEST(FileOperationsHeadless, DialogsTempFilesAndValidationAnswerThePage) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;

    app->script_dialog({{"kind", "file"}, {"path", "/models/gear.sldprt"}});
    auto picked = app->call("open_file_dialog");
    ASSERT_TRUE(picked.ok) << picked.error;
    EXPECT_EQ(picked.value, "/models/gear.sldprt");

    app->script_dialog({{"kind", "cancel"}});
    auto cancelled =
        app->call("save_file_dialog", {{"defaultName", "out.pdf"}, {"fileExtension", "pdf"}});
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_TRUE(cancelled.value.is_null());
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
    EXPECT_EQ(read(path), "a,b\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto refused = app->call("write_temp_file", {{"content", "x"}, {"extension", "/etc/x"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error,
              "Invalid extension: it must not contain '\\', '/', ':' or a NUL character");

    auto table = app->call("validate_table_data",
                           {{"data", {{"headers", {"a", "b"}}, {"rows", {{"1", "2", "3"}}}}}});
    EXPECT_FALSE(table.ok);
    EXPECT_EQ(table.error, "Row 0 has 3 columns but expected 2");
    auto file = app->call("validate_file_path", {{"filePath", path.string()}});
    EXPECT_TRUE(file.ok && file.value == true) << file.error;
}

// Both run at once on the UI thread: past their bounds they are refused before the value is read
// into a record (the bound's message comes before the count checks').
TEST(FileOperationsHeadless, TablesAndChartsPastTheirBoundsAreRefused) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const json rows(std::vector<json>(1'000'000, json::array({"x"})));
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
    auto table = app->call("validate_table_data",
                           {{"data", {{"headers", {"a"}}, {"rows", {{"1"}}}, {"title", nullptr}}}});
    ASSERT_TRUE(table.ok) << table.error;
    EXPECT_EQ(table.value, json({{"headers", {"a"}}, {"rows", {{"1"}}}}));
}

}  // namespace
}  // namespace velto::test
