// mcp_connect_auto end to end: velto-headless in an application folder that holds only the
// server's bundle installs velto-server into an empty Program Files folder, records it in a
// fresh machine-wide registry and connects; the next run finds it through the record.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "build_settings.hpp"
#include "installation/directories.hpp"
#include "platform/registry.hpp"
#include "support.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::installation {
namespace {

using namespace test;
using velto::test::HeadlessClient;
using json = nlohmann::json;
namespace reg = platform::registry;

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(ServerInstallationHeadless, InstallsRecordsConnectsAndIsFoundAgain) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the machine-wide registry must be root's";
    World w;
    // No server/ folder beside this copy of the application: only the bundle.
    const std::string program = w.path("app/velto-headless");
    std::error_code linked;
    // A hard link saves copying the program but cannot cross file systems. The error code overload
    // keeps that from throwing, so the copy below can take over.
    fs::create_hard_link(velto::test::headless_program(), program, linked);
    if (linked)
        fs::copy_file(velto::test::headless_program(), program);
    fs::create_directories(w.path("app/resources"));
    fs::copy(VELTO_SERVER_BUNDLE, w.path("app/resources/server"), fs::copy_options::recursive);
    // Starts out empty, so any server found under it later was put there by the application.
    fs::create_directories(w.path("pf"));
    const std::string server = w.path("pf/Velto/server/velto-server");

    // Both runs share one world. The second therefore starts with the installed server and the
    // registry record that the first left behind.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        auto started =
            HeadlessClient::start({.program = program,
                                   .environment = {{"ProgramFiles", w.path("pf")},
                                                   {"VELTO_REGISTRY_HKLM", w.path("hklm")}}});
        ASSERT_TRUE(started.ok()) << started.error().message;
        auto& app = **started;
        auto answer = app.call("mcp_connect_auto");
        ASSERT_TRUE(answer.ok) << answer.error << "\n" << app.log_text();
        EXPECT_EQ(answer.value,
                  (json{{"message", "Connected to MCP server successfully using auto-discovery"},
                        {"success", true}}));
        auto status = app.call("mcp_get_status");
        // The same path is expected in both runs, although the first gets there by installing and
        // the second through the record.
        EXPECT_EQ(status.value["server_path"], server);
        EXPECT_EQ(status.value["connected"], true);
        EXPECT_TRUE(app.call("mcp_disconnect").ok);
        // The application has to end before its log is read, so that the log is complete, and
        // before the next run starts on the same folders.
        ASSERT_TRUE(app.finish().ok());
        const std::string log = app.log_text();
        EXPECT_TRUE(contains(log, "Discovered server path: " + server)) << log;
        if (run == 0) {
            EXPECT_TRUE(contains(log, "Installing to Program Files...")) << log;
            EXPECT_TRUE(contains(log, "Installation completed successfully")) << log;
            struct stat info {};
            // Asks the file system for the mode, because the installed copy must keep the owner's
            // execute permission to be startable.
            ASSERT_EQ(::stat(server.c_str(), &info), 0);
            EXPECT_TRUE(info.st_mode & S_IXUSR) << "installed executable";
            EXPECT_TRUE(fs::exists(w.path("pf/Velto/server/sample_assembly.json")));
            // Read by the test after the application has ended, which shows that the values
            // outlive the process that wrote them.
            auto key = reg::Key::open(reg::Root::local_machine, "SOFTWARE\\Velto");
            ASSERT_TRUE(key.ok()) << key.error().message;
            EXPECT_EQ(key->get_string("ServerPath").value_or("?"), server);
            // The install folder is two levels above the executable: ServerPath ends in
            // Velto/server/velto-server, InstallPath in Velto.
            EXPECT_EQ(key->get_string("InstallPath").value_or("?"), w.path("pf/Velto"));
            EXPECT_EQ(key->get_string("Version").value_or("?"), build::version);
        } else {
            // Finding the server is not enough here, since a repeated installation would give the
            // same path. The log must name the registry as the source and show no new
            // installation.
            EXPECT_TRUE(contains(log, "Found server path in registry: " + server)) << log;
            EXPECT_FALSE(contains(log, "Installing to Program Files...")) << log;
        }
    }
}

}  // namespace
}  // namespace velto::installation
