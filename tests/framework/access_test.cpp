#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "framework/access.hpp"
#include "support.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;

TEST(FrameworkAccess, TableHoldsTheGrantedNamesOnceInOrder) {
    const AccessPolicy& policy = app_access_policy();
    ASSERT_EQ(policy.allowed.size(), 118u);
    std::map<std::string, int> per_plugin;
    for (std::size_t i = 0; i < policy.allowed.size(); ++i) {
        const auto& entry = policy.allowed[i];
        if (i > 0) {
            EXPECT_LT(policy.allowed[i - 1].command, entry.command) << entry.command;
        }
        ASSERT_TRUE(entry.command.starts_with("plugin:")) << entry.command;
        auto bar = entry.command.find('|');
        ASSERT_NE(bar, std::string_view::npos);
        ++per_plugin[std::string(entry.command.substr(7, bar - 7))];
        ASSERT_EQ(entry.grants.size(), 1u);
        EXPECT_EQ(entry.grants[0].context, ExecutionContext::local);
        ASSERT_EQ(entry.grants[0].windows.size(), 1u);
        EXPECT_EQ(entry.grants[0].windows[0], "main");
        EXPECT_TRUE(entry.grants[0].webviews.empty());
    }
    const std::map<std::string, int> expected{
        {"app", 7},   {"event", 4},  {"window", 32}, {"webview", 4},   {"path", 8},
        {"image", 5}, {"menu", 22},  {"tray", 11},   {"resources", 1}, {"deep-link", 1},
        {"dialog", 2}, {"fs", 16},   {"http", 4},    {"shell", 1}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_TRUE(policy.denied.empty());
    EXPECT_EQ(policy.fs_allow.size(), 12u);
    EXPECT_TRUE(policy.fs_deny.empty());
}

struct AccessCase {
    const char* command;
    const char* window;
    const char* webview;
    bool local;
    bool allowed;
};

TEST(FrameworkAccess, DecisionPerCommandWindowAndContent) {
    const AccessCase cases[] = {
        {"plugin:window|minimize", "main", "main", true, true},
        {"plugin:window|toggle_maximize", "main", "main", true, true},
        {"plugin:window|close", "main", "main", true, true},
        {"plugin:window|start_dragging", "main", "main", true, true},
        {"plugin:app|version", "main", "main", true, true},
        {"plugin:fs|write_text_file", "main", "main", true, true},
        {"plugin:http|fetch", "main", "main", true, true},
        // not granted
        {"plugin:window|set_title", "main", "main", true, false},
        {"plugin:dialog|message", "main", "main", true, false},
        {"plugin:shell|execute", "main", "main", true, false},
        {"plugin:fs|stat", "main", "main", true, false},
        // nonexistent plugin command
        {"plugin:nothing|here", "main", "main", true, false},
        // granted, but another window or remote content
        {"plugin:window|minimize", "settings", "settings", true, false},
        {"plugin:window|minimize", "", "", true, false},
        {"plugin:window|minimize", "main", "main", false, false},
        // window patterns are whole-label globs
        {"plugin:window|minimize", "main2", "main2", true, false},
        {"plugin:window|minimize", "Main", "Main", true, false},
        // a near-miss of a granted name
        {"plugin:window|minimize ", "main", "main", true, false},
        {"plugin:Window|minimize", "main", "main", true, false},
    };
    for (const auto& c : cases) {
        auto decision = check_access(app_access_policy(), {.command = c.command,
                                                            .window_label = c.window,
                                                            .webview_label = c.webview,
                                                            .local = c.local});
        EXPECT_EQ(decision.ok(), c.allowed) << c.command << " from " << c.window;
        if (!c.allowed && !decision.ok()) {
            EXPECT_EQ(decision.error().message, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(FrameworkAccess, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true},          {"main", "main2", false},
        {"ma*", "main", true},           {"*", "a/b", false},
        {"/t/**", "/t/a/b/c", true},     {"/t/**", "/t", false},
        {"/t/*", "/t/a", true},          {"/t/*", "/t/a/b", false},
        {"/t/?", "/t/a", true},          {"/t/?", "/t/ab", false},
        {"/t\\*x", "/t*x", true},        {"/t\\*x", "/tax", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

class FrameworkFsScope : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"config", "data", "cache", "tmp", "desktop"}) {
            stdfs::create_directories(root() / name);
        }
        dirs = BaseDirectories{.app_config = root() / "config/com.velto.app",
                               .app_data = root() / "data/com.velto.app",
                               .app_local_data = root() / "data/com.velto.app",
                               .app_cache = root() / "cache/com.velto.app",
                               .app_log = root() / "data/com.velto.app/logs",
                               .temp = root() / "tmp"};
        stdfs::create_directories(dirs.app_data);
        write(root() / "desktop/secret.txt", "secret");
        write(root() / "tmp/note.txt", "note");
        stdfs::create_symlink(root() / "desktop/secret.txt", root() / "tmp/escape.txt");
        stdfs::create_directory_symlink(root() / "desktop", root() / "tmp/desk");
        stdfs::create_symlink(root() / "tmp/note.txt", root() / "desktop/into-temp.txt");
    }
    const stdfs::path& root() const { return m_dir.path(); }
    static void write(const stdfs::path& path, const std::string& text) { std::ofstream(path) << text; }

    test::TempDir m_dir;
    BaseDirectories dirs;
};

TEST_F(FrameworkFsScope, PathsInsideOutsideAndTricks) {
    FsScope scope(app_access_policy(), dirs);
    const std::string r = root().string();
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {r + "/tmp", true},                              // the folder itself
        {r + "/tmp/note.txt", true},
        {r + "/tmp/new/deeper/file.txt", true},          // below, not yet existing
        {r + "/data/com.velto.app/state.json", true},
        {r + "/data/com.velto.app/logs/today.log", true},
        {r + "/config/com.velto.app", true},
        {r + "/cache/com.velto.app/x", true},
        {r + "/data/other.app/x", false},                // another application's folder
        {r + "/config", false},
        {r + "/desktop/secret.txt", false},
        {r + "/tmp/../desktop/secret.txt", false},       // ".." folded before matching
        {r + "/tmp/sub/../note.txt", true},
        {r + "/tmp/escape.txt", false},                  // symlink to outside
        {r + "/tmp/desk/secret.txt", false},             // through a linked folder
        {r + "/desktop/into-temp.txt", true},            // leads inside
        {r + "/tmpx/file", false},                       // a sibling sharing the prefix
        {"relative/path.txt", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto checked = scope.check(c.path);
        EXPECT_EQ(checked.ok(), c.allowed) << c.path;
        if (!c.allowed && !checked.ok()) {
            EXPECT_EQ(checked.error().message, "forbidden path: " + c.path);
        }
    }
}

TEST_F(FrameworkFsScope, PickedPathsJoinForTheRun) {
    FsScope scope(app_access_policy(), dirs);
    const auto secret = root() / "desktop/secret.txt";
    const auto other = root() / "desktop/other.txt";
    ASSERT_FALSE(scope.check(secret.string()).ok());
    scope.allow_file(secret);
    auto checked = scope.check(secret.string());
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, stdfs::canonical(secret));
    EXPECT_FALSE(scope.check(other.string()).ok()) << "a picked file allows only itself";

    stdfs::create_directories(root() / "projects/a");
    scope.allow_folder(root() / "projects");
    EXPECT_TRUE(scope.check((root() / "projects/a/b.txt").string()).ok());
    EXPECT_FALSE(scope.check((root() / "projects-old/b.txt").string()).ok());
}

TEST(FrameworkBaseDirs, XdgFoldersNamedAfterTheIdentifier) {
    test::TempDir dir;
    test::redirect_user_folders(dir.path());
    auto dirs = resolve_base_directories("com.velto.app");
    EXPECT_EQ(dirs.app_config, dir.path() / "config/com.velto.app");
    EXPECT_EQ(dirs.app_data, dir.path() / "data/com.velto.app");
    EXPECT_EQ(dirs.app_local_data, dir.path() / "data/com.velto.app");
    EXPECT_EQ(dirs.app_cache, dir.path() / "cache/com.velto.app");
    EXPECT_EQ(dirs.app_log, dir.path() / "data/com.velto.app/logs");
    // $TEMP is the private folder inside TMPDIR, not the shared folder itself.
    EXPECT_EQ(dirs.temp, dir.path() / "tmp" / ("velto-" + std::to_string(::geteuid())));
}

}  // namespace
}  // namespace velto::fw
