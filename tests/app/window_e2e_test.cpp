/*
 * Starts the window application as a child process on a virtual display, collects what its page
 * got from calling the shell's commands, and compares each answer with the exact value expected.
 * The page's results arrive as one JSON object on a stdout line that begins with REPORT, and the
 * other lines are kept as a log for the failure message. The child is reaped and the temporary
 * folder removed before the answers are checked, so a wrong answer leaves neither behind.
 */
#include <gtest/gtest.h>

#include "platform/line_reader.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "tests/support/headless_client.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/xvfb.hpp"

namespace velto::test {
namespace {

// The shell's commands called from a real WebKit page in a GTK window (under a virtual
// display), through the bridge and the dispatcher, as the page of the product calls them.
TEST(ShellWindow, ShellCommandsThroughTheRealWindow) {
    // A window manager carries out maximize requests; it manages the screen before the window
    // opens.
    Xvfb x(/*window_manager=*/true);
    std::string world = make_temp_folder("velto-window");
    ASSERT_FALSE(world.empty());
    platform::ProcessOptions options{.program = VELTO_WINDOW_APP,
                                     .args = {"--flag", "msalabc://auth?code=1"}};
    // Every path the application is given lies below the temporary folder, so a run neither reads
    // nor changes the user's own data. WAYLAND_DISPLAY carries no value, to keep the window on the
    // test's X display even on a machine with a Wayland session.
    options.environment = {{"VELTO_INSTANCE_DIR", world + "/instance"},
                           {"VELTO_REGISTRY_HKCU", world + "/hkcu"},
                           {"XDG_DATA_HOME", world + "/data"},
                           {"XDG_CONFIG_HOME", world + "/config"},
                           {"XDG_CACHE_HOME", world + "/cache"},
                           {"NO_COLOR", "1"},
                           {"NO_AT_BRIDGE", "1"},
                           {"DISPLAY", x.display()},
                           {"WAYLAND_DISPLAY", std::nullopt}};
    options.pipe_stdin = false;
    options.pipe_stderr = false;
    options.own_process_group = true;
    auto process = platform::Process::start(options);
    ASSERT_TRUE(process.ok()) << process.error().message;

    platform::LineReader reader(std::move(*process->take_stdout()), max_child_line);
    std::optional<json> report;
    std::string log;
    while (true) {
        auto line = reader.read_line(hang_bound(std::chrono::seconds(90)));
        // A failed or timed-out read and the end of the output both stop the loop; which of them
        // it was shows only through the missing report.
        if (!line || !*line)
            break;
        if ((*line)->rfind("REPORT ", 0) == 0) {
            // "REPORT " is seven characters long, so the JSON starts at index 7.
            auto parsed = records::parse_json(std::string_view(**line).substr(7));
            ASSERT_TRUE(parsed.ok()) << **line;
            report = *parsed;
        } else {
            log += **line + "\n";
        }
    }
    auto status = process->wait_for(hang_bound());
    // Killing does not alter `status`, so a child that had to be killed still fails the assertion
    // on it below.
    if (!status.ok() || !status->has_value())
        process->kill_and_reap();
    remove_tree(world);
    ASSERT_TRUE(report.has_value()) << "the page did not report\n" << log;
    ASSERT_TRUE(status.ok() && status->has_value());
    EXPECT_EQ((*status)->code, 0) << "closing the only window should end the process with 0";

    const json& r = *report;
    EXPECT_EQ(r["devtools"], json({{"err", "DevTools not available in production builds"}}));
    EXPECT_EQ(r["maximize_1"], json({{"ok", true}}));
    EXPECT_EQ(r["maximize_2"], json({{"ok", false}}));
    ASSERT_TRUE(r["args"].contains("ok")) << r.dump();
    // Index 0 is the program itself, followed by the two arguments given at the start.
    EXPECT_EQ(r["args"]["ok"].size(), 3u);
    EXPECT_EQ(r["args"]["ok"][1], "--flag");
    EXPECT_EQ(r["link"], json({{"ok", "msalabc://auth?code=1"}}));
    EXPECT_EQ(r["version"], json({{"ok", "V2"}}));
    EXPECT_EQ(r["extension"], json({{"ok", "sldprt"}}));
    EXPECT_EQ(r["missing"],
              json({{"err",
                     "invalid args `filePath` for command `get_file_extension`: command "
                     "get_file_extension missing required key filePath"}}));
    EXPECT_EQ(r["unknown"], json({{"err", "Command Toggle_devtools not found"}}));
    EXPECT_EQ(r["minimize"], json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace velto::test
