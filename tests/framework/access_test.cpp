/*
 * Checks two kinds of access control: which commands a window may call, and which file paths the
 * scope lets through. The command tests put requests to check_access with the table from
 * app_access_policy(). The path tests share a fixture that builds a folder tree with links
 * crossing its borders, then make an FsScope from the same policy and the fixture's dirs and try
 * check, check_entry and the builtin open and remove helpers on it. Where a test needs $TEMP
 * opened, it sets the permissions, pins the folder and stores the pin in dirs before it makes the
 * scope.
 */
#include "framework/access.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "framework/plugins/fs_descriptors.hpp"
#include "platform/private_folder.hpp"
#include "support.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

// The counts are exact, so granting or dropping a command in the policy means changing the numbers
// here too.
TEST(FrameworkAccess, TableHoldsTheGrantedNamesOnceInOrder) {
    const AccessPolicy& policy = app_access_policy();
    ASSERT_EQ(policy.allowed.size(), 118u);
    std::map<std::string, int> per_plugin;
    for (std::size_t i = 0; i < policy.allowed.size(); ++i) {
        const auto& entry = policy.allowed[i];
        if (i > 0) {
            // Strictly less, not less or equal: in an ascending table two equal names would be
            // neighbours, so this one comparison proves both the order and the absence of
            // duplicates.
            EXPECT_LT(policy.allowed[i - 1].command, entry.command) << entry.command;
        }
        // Asserted rather than expected, because the plugin's name is cut out by position below
        // and the cut means nothing without this prefix.
        ASSERT_TRUE(entry.command.starts_with("plugin:")) << entry.command;
        auto bar = entry.command.find('|');
        ASSERT_NE(bar, std::string_view::npos);
        // Skips the 7 characters of "plugin:" and stops before the bar. In "plugin:fs|stat" the
        // bar is at index 9, so substr(7, 2) gives "fs".
        ++per_plugin[std::string(entry.command.substr(7, bar - 7))];
        // The sizes are asserted before element 0 is read, here and for the windows below.
        ASSERT_EQ(entry.grants.size(), 1u);
        EXPECT_EQ(entry.grants[0].context, ExecutionContext::local);
        ASSERT_EQ(entry.grants[0].windows.size(), 1u);
        EXPECT_EQ(entry.grants[0].windows[0], "main");
        EXPECT_TRUE(entry.grants[0].webviews.empty());
    }
    // The counts add up to the 118 entries asserted above. Comparing whole maps also catches a
    // plugin that is not listed here.
    const std::map<std::string, int> expected{
        {"app", 7},    {"event", 4}, {"window", 32}, {"webview", 4},   {"path", 8},
        {"image", 5},  {"menu", 22}, {"tray", 11},   {"resources", 1}, {"deep-link", 1},
        {"dialog", 2}, {"fs", 16},   {"http", 4},    {"shell", 1}};
    EXPECT_EQ(per_plugin, expected);
    // With no denied entries, the refusals in the next test come from the lack of a matching
    // grant, not from a deny rule.
    EXPECT_TRUE(policy.denied.empty());
    EXPECT_EQ(policy.fs_allow.size(), 12u);
    EXPECT_TRUE(policy.fs_deny.empty());
}

// One request and the decision expected for it. A false local stands for remote content, which the
// table's local-only grants do not cover.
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
        // A case allowed by mistake has already been reported by the line above and holds no error
        // to read, so both conditions are needed.
        if (!c.allowed && !decision.ok()) {
            // The command is quoted exactly as it was sent, so the name with a trailing space must
            // come back with that space.
            EXPECT_EQ(decision.error().message,
                      std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(FrameworkAccess, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true},   {"main", "main2", false},    {"ma*", "main", true},
        {"*", "a/b", false},      {"/t/**", "/t/a/b/c", true}, {"/t/**", "/t", false},
        {"/t/*", "/t/a", true},   {"/t/*", "/t/a/b", false},   {"/t/?", "/t/a", true},
        {"/t/?", "/t/ab", false}, {"/t\\*x", "/t*x", true},    {"/t\\*x", "/tax", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Gives each test its own tree: the allowed base folders sit under config, data, cache and tmp,
// while desktop plays the outside world.
class FrameworkFsScope : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the parents are made here. The application's folders under config and cache stay
        // absent, so the tests also cover base folders that do not exist yet.
        for (const char* name : {"config", "data", "cache", "tmp", "desktop"}) {
            stdfs::create_directories(root() / name);
        }
        // app_data and app_local_data are one folder and app_log lies inside it, so bases that
        // coincide or nest are covered. temp_folder is left unset; a test that needs it pins the
        // folder itself.
        dirs = BaseDirectories{.app_config = root() / "config/com.velto.app",
                               .app_data = root() / "data/com.velto.app",
                               .app_local_data = root() / "data/com.velto.app",
                               .app_cache = root() / "cache/com.velto.app",
                               .app_log = root() / "data/com.velto.app/logs",
                               .temp = root() / "tmp"};
        stdfs::create_directories(dirs.app_data);
        write(root() / "desktop/secret.txt", "secret");
        write(root() / "tmp/note.txt", "note");
        // The links cross the border both ways: two lead from tmp out to desktop, one from desktop
        // into tmp. A check by name alone would get all three wrong.
        stdfs::create_symlink(root() / "desktop/secret.txt", root() / "tmp/escape.txt");
        stdfs::create_directory_symlink(root() / "desktop", root() / "tmp/desk");
        stdfs::create_symlink(root() / "tmp/note.txt", root() / "desktop/into-temp.txt");
    }
    const stdfs::path& root() const { return m_dir.path(); }
    // The parent folder must exist already: a stream that fails to open drops the text without an
    // error.
    static void write(const stdfs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }

    test::TempDir m_dir;
    // A test may still change this before it builds its FsScope, as those that pin the temp folder
    // do.
    BaseDirectories dirs;
};

TEST_F(FrameworkFsScope, PathsInsideOutsideAndTricks) {
    FsScope scope(app_access_policy(), dirs);
    const std::string r = root().string();
    // The path is a std::string and the NUL cases use the s suffix so that the bytes after the NUL
    // survive. As a plain C string, "/tmp/note.txt\0x" would end at note.txt, an allowed path, and
    // the case would test nothing.
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {r + "/tmp", true},  // the folder itself
        {r + "/tmp/note.txt", true},
        {r + "/tmp/new/deeper/file.txt", true},  // below, not yet existing
        {r + "/data/com.velto.app/state.json", true},
        {r + "/data/com.velto.app/logs/today.log", true},
        {r + "/config/com.velto.app", true},
        {r + "/cache/com.velto.app/x", true},
        {r + "/data/other.app/x", false},  // another application's folder
        {r + "/config", false},
        {r + "/desktop/secret.txt", false},
        {r + "/tmp/../desktop/secret.txt", false},  // ".." folded before matching
        {r + "/tmp/sub/../note.txt", true},
        {r + "/tmp/escape.txt", false},        // symlink to outside
        {r + "/tmp/desk/secret.txt", false},   // through a linked folder
        {r + "/desktop/into-temp.txt", true},  // leads inside
        {r + "/tmpx/file", false},             // a sibling sharing the prefix
        {"relative/path.txt", false},
        {"", false},
        {r + "/tmp/note.txt\0x"s, false},  // the system would read note.txt
        {r + "/tmp\0/note.txt"s, false},
        {r + "/tmp/new\0/../../desktop/secret.txt"s, false},
    };
    for (const auto& c : cases) {
        auto checked = scope.check(c.path);
        EXPECT_EQ(checked.ok(), c.allowed) << c.path;
        if (!c.allowed && !checked.ok()) {
            // The message names the path as the caller wrote it, not its folded or resolved form.
            EXPECT_EQ(checked.error().message, "forbidden path: " + c.path);
        }
    }
}

TEST_F(FrameworkFsScope, PickedPathsJoinForTheRun) {
    FsScope scope(app_access_policy(), dirs);
    const auto secret = root() / "desktop/secret.txt";
    const auto other = root() / "desktop/other.txt";
    // Shows that the file is outside the scope to begin with, so the success below is due to
    // allow_file.
    ASSERT_FALSE(scope.check(secret.string()).ok());
    scope.allow_file(secret);
    auto checked = scope.check(secret.string());
    ASSERT_TRUE(checked.ok());
    // What check hands back is the resolved path, with links followed, not the text it was given.
    EXPECT_EQ(*checked, stdfs::canonical(secret));
    EXPECT_FALSE(scope.check(other.string()).ok()) << "a picked file allows only itself";

    stdfs::create_directories(root() / "projects/a");
    scope.allow_folder(root() / "projects");
    // Neither this path's file nor the next one's folder exists. The first is allowed for lying
    // below the picked folder; "projects-old" only shares its leading letters and is refused.
    EXPECT_TRUE(scope.check((root() / "projects/a/b.txt").string()).ok());
    EXPECT_FALSE(scope.check((root() / "projects-old/b.txt").string()).ok());
}

// The folders the scope is granted on may be used, never be the entry a remove or rename
// acts on, nor may a folder that holds one.
TEST_F(FrameworkFsScope, BaseFoldersAreNoEntryToRemoveOrMove) {
    FsScope scope(app_access_policy(), dirs);
    const std::string r = root().string();
    struct Case {
        std::string path;
        bool entry;  // check_entry allows it
    } cases[] = {
        {r + "/tmp", false},
        {r + "/tmp/", false},
        {r + "/tmp/.", false},
        {r + "/tmp/sub/..", false},
        {r + "/data/com.velto.app", false},       // $APPDATA and $APPLOCALDATA
        {r + "/data/com.velto.app/logs", false},  // $APPLOG
        {r + "/config/com.velto.app", false},     // not made yet
        {r + "/cache/com.velto.app/", false},
        {r + "/tmp/note.txt", true},
        {r + "/tmp/sub", true},
        {r + "/data/com.velto.app/logs/today.log", true},
        {r + "/data/com.velto.app/log", true},
        {r + "/tmp/note.txt\0x"s, false},
    };
    for (const auto& c : cases) {
        // Spellings are resolved before the comparison: "/tmp/", "/tmp/." and "/tmp/sub/.." all
        // come down to the base folder and are refused, while "/tmp/sub" is an ordinary entry.
        auto entry = scope.check_entry(c.path);
        EXPECT_EQ(entry.ok(), c.entry) << c.path;
        if (!entry.ok()) {
            EXPECT_EQ(entry.error().message, "forbidden path: " + c.path);
        }
        // A path with a NUL is refused by check as well, so only the others can show that
        // check_entry is the stricter of the two.
        if (c.path.find('\0') == std::string::npos) {
            EXPECT_TRUE(scope.check(c.path).ok()) << "still a path of the scope: " << c.path;
        }
    }
    ASSERT_NE(scope.base_of(root() / "data/com.velto.app/logs/today.log"), nullptr);
    // Both the data folder and its logs folder hold this file, and the inner one must be the
    // answer. SetUp never makes logs, and canonical throws on a missing path, so the parent is
    // resolved and the name appended.
    EXPECT_EQ(scope.base_of(root() / "data/com.velto.app/logs/today.log")->path,
              stdfs::canonical(root() / "data/com.velto.app") / "logs");
    EXPECT_EQ(scope.base_of(root() / "desktop/secret.txt"), nullptr);
}

// The walk from a checked path takes each part as one plain name: "..", "." or a NUL in a part
// is refused, whatever a caller hands it, so nothing below it can climb out of its folder.
TEST_F(FrameworkFsScope, TheWalkTakesOnlyPlainNames) {
    // Mode 0700 is what lets the pin succeed; the next test shows 0755 being refused.
    stdfs::permissions(root() / "tmp", stdfs::perms::owner_all, stdfs::perm_options::replace);
    auto pinned = platform::PrivateFolder::pin(dirs.temp);
    ASSERT_TRUE(pinned) << pinned.error().message;
    dirs.temp_folder = *pinned;
    FsScope scope(app_access_policy(), dirs);
    const std::string temp = stdfs::canonical(root() / "tmp").string();
    // Were the dots followed, the first walk would go from tmp/n1 up to tmp, then to the root, and
    // make the folder there; the second would make it inside tmp. In the third, a system call
    // would stop at each NUL and see "..".
    const std::string walks[] = {
        temp + "/n1/../../made-outside",
        temp + "/n1/./../made-outside",
        temp + "/n1/..\0a/..\0b/made-outside"s,
        temp + "/n1\0"s,
    };
    for (const auto& path : walks) {
        auto opened = builtin::open_folder(scope, path, path, "create directory", true);
        EXPECT_FALSE(opened.ok()) << path;
        if (!opened.ok()) {
            EXPECT_EQ(opened.error().message, "forbidden path: " + path);
        }
    }
    // An error alone would not prove that nothing was made on the way, so both places the walks
    // could have reached are looked at.
    EXPECT_FALSE(stdfs::exists(root() / "made-outside"));
    EXPECT_FALSE(stdfs::exists(root() / "tmp/made-outside"));
    auto file = builtin::open_scoped(scope, temp + "/note.txt\0x"s, O_RDONLY);
    EXPECT_FALSE(file.ok());
    auto folder = builtin::open_folder(scope, temp, temp, "open");
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    // These helpers answer an errno value instead of a Result. The last name would be cut at its
    // NUL by the system and remove the real note.txt, which is checked to be still there
    // afterwards.
    for (const std::string& name : {".."s, "."s, ""s, "note.txt\0x"s}) {
        EXPECT_EQ(builtin::remove_at(folder->get(), name), EINVAL) << name;
        EXPECT_EQ(builtin::remove_tree_at(folder->get(), name), EINVAL) << name;
    }
    EXPECT_TRUE(stdfs::exists(root() / "tmp/note.txt"));
    EXPECT_TRUE(stdfs::exists(root() / "desktop/secret.txt"));
}

// $TEMP held by a folder that is not private: the scope is still walked only into a folder of
// ours that no one else may enter.
TEST_F(FrameworkFsScope, TheWalkEntersNoTempFolderThatIsNotPrivate) {
    // 0755 lets the group and others enter, which is enough for the pin to fail. dirs.temp_folder
    // therefore stays unset when the scope is made.
    stdfs::permissions(root() / "tmp", stdfs::perms(0755), stdfs::perm_options::replace);
    auto pinned = platform::PrivateFolder::pin(dirs.temp);
    ASSERT_FALSE(pinned);
    EXPECT_NE(pinned.error().message.find("is not private to this user"), std::string::npos);
    FsScope scope(app_access_policy(), dirs);
    const std::string below = (root() / "tmp/note.txt").string();
    auto opened = builtin::open_folder(scope, root() / "tmp", below, "open");
    EXPECT_FALSE(opened.ok());
    if (!opened.ok()) {
        // The error names the second path passed, the one the caller asked for, and not the folder
        // being opened.
        EXPECT_EQ(opened.error().message, "forbidden path: " + below);
    }
    EXPECT_FALSE(builtin::open_scoped(scope, stdfs::canonical(below), O_RDONLY).ok());
}

// $TEMP's own name is never resolved: a link put under it by the time the scope is made (another
// user may rename entries of the shared temporary folder) does not make the link's target, a
// private folder of ours elsewhere, the scope's. What the scope opens for $TEMP is the folder
// pinned for it.
TEST_F(FrameworkFsScope, ALinkUnderTheTempNameNeverBecomesTheScope) {
    // The pin must be taken before the rename below, while the name still leads to the real
    // folder.
    stdfs::permissions(root() / "tmp", stdfs::perms::owner_all, stdfs::perm_options::replace);
    auto pinned = platform::PrivateFolder::pin(dirs.temp);
    ASSERT_TRUE(pinned) << pinned.error().message;
    dirs.temp_folder = *pinned;
    const stdfs::path secret = root() / "ssh";
    stdfs::create_directory(secret);
    // The target is made private too, so a refusal cannot be put down to its permissions.
    stdfs::permissions(secret, stdfs::perms::owner_all, stdfs::perm_options::replace);
    write(secret / "id_rsa", "key");
    stdfs::rename(root() / "tmp", root() / "moved");
    stdfs::create_directory_symlink(secret, root() / "tmp");
    FsScope scope(app_access_policy(), dirs);
    // The key is tried by its real path and through the link that now bears the temp folder's
    // name.
    for (const auto& path : {secret / "id_rsa", root() / "tmp/id_rsa"}) {
        auto checked = scope.check(path.string());
        EXPECT_FALSE(checked.ok()) << path << " allowed as " << checked.value_or("");
    }
    auto opened = builtin::open_folder(scope, root() / "tmp", root() / "tmp", "open");
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    struct stat reached {};
    struct stat moved {};
    ASSERT_EQ(::fstat(opened->get(), &reached), 0);
    ASSERT_EQ(::stat((root() / "moved").c_str(), &moved), 0);
    // A rename keeps a folder's inode number, so equality with "moved" proves the pinned folder
    // was opened. Following the link would have given the number of "ssh".
    EXPECT_EQ(reached.st_ino, moved.st_ino) << "the folder pinned, not the link's target";
}

TEST(FrameworkBaseDirs, XdgFoldersNamedAfterTheIdentifier) {
    test::TempDir dir;
    // Must come before the resolve call, which would otherwise answer with the folders of the user
    // running the tests.
    test::redirect_user_folders(dir.path());
    // The data and local data folders are expected to coincide, with logs inside them. The temp
    // folder's name ends in the effective user id, so user 1000 gets "velto-1000".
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
