// The fs plugin's path commands end to end through velto-headless: a path holding a NUL, and the
// folders the scope is granted on ($TEMP, $APPDATA, $APPLOG), which the page may use but never
// remove, move or replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "tests/framework/fs_e2e.hpp"
#include "tests/support/files.hpp"
#include "tests/support/headless_client.hpp"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr int app_data_dir = 14;
constexpr int app_log_dir = 17;

fs::path directory(HeadlessClient& app, int number) {
    const Answer answer = app.call("plugin:path|resolve_directory", {{"directory", number}});
    return answer.ok && answer.value.is_string() ? fs::path(answer.value.get<std::string>())
                                                 : fs::path();
}

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        info = {};
    return info;
}

bool is_private(const fs::path& path) {
    const struct stat info = stat_of(path);
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every fs command that takes a path, with a NUL in a file's name, at its end, in a folder's
// name and at the end of the scope root's own name. Cut at the NUL, each path names something
// that exists, which a command acting on the cut name would read, change or remove.
TEST(FrameworkFsScope, APathHoldingANulIsRefusedByEveryCommandAndActsOnNothing) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = directory(*app, temp_dir);
    ASSERT_TRUE(is_private(temp)) << temp;
    const fs::path outer = fs::path(app->world()) / "tmp";  // holds $TEMP

    using Args = std::function<json(const std::string& path, const fs::path& dir)>;
    const auto one = [](const char* key) -> Args {
        return [key](const std::string& path, const fs::path&) { return json{{key, path}}; };
    };
    struct Case {
        const char* command;
        const char* target;  // "a" a file, "d" a folder, "n" absent
        Args args;
    };
    const Case cases[] = {
        {"read_file", "a", one("path")},
        {"read_text_file", "a", one("path")},
        {"read_text_file_lines", "a", one("path")},
        {"write_text_file", "a",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"data", "page"}};
         }},
        {"write_text_file", "n",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"data", "page"}};
         }},
        {"write_file", "a",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"data", {112}}};
         }},
        {"exists", "a", one("path")},
        {"mkdir", "n", one("path")},
        {"mkdir", "n",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"options", {{"recursive", true}}}};
         }},
        {"read_dir", "d", one("path")},
        {"remove", "a", one("path")},
        {"remove", "d",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"options", {{"recursive", true}}}};
         }},
        {"rename", "a",
         [](const std::string& p, const fs::path& d) {
             return json{{"oldPath", p}, {"newPath", (d / "moved").string()}};
         }},
        {"rename", "n",  // the path under test is the new name
         [](const std::string& p, const fs::path& d) {
             return json{{"oldPath", (d / "a").string()}, {"newPath", p}};
         }},
        {"copy_file", "a",
         [](const std::string& p, const fs::path& d) {
             return json{{"fromPath", p}, {"toPath", (d / "copy").string()}};
         }},
        {"copy_file", "n",  // the path under test is the destination
         [](const std::string& p, const fs::path& d) {
             return json{{"fromPath", (d / "a").string()}, {"toPath", p}};
         }},
        {"truncate", "a",
         [](const std::string& p, const fs::path&) {
             return json{{"path", p}, {"len", 1}};
         }},
        {"create", "n", one("path")},
    };
    struct Placement {
        const char* what;
        std::function<std::string(const fs::path& temp, const std::string& folder,
                                  const std::string& target)>
            path;
    };
    const Placement placements[] = {
        {"in a name's middle",
         [](const fs::path& t, const std::string& f, const std::string& n) {
             return (t / f).string() + "/" + n + "\0x"s;
         }},
        {"at a name's end",
         [](const fs::path& t, const std::string& f, const std::string& n) {
             return (t / f).string() + "/" + n + "\0"s;
         }},
        {"in a folder's name",
         [](const fs::path& t, const std::string& f, const std::string& n) {
             return t.string() + "/" + f + "\0x/"s + n;
         }},
        {"at the end of the scope root's own name",
         [](const fs::path& t, const std::string& f, const std::string& n) {
             return t.string() + "\0/"s + f + "/" + n;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const auto& placement : placements) {
            ++n;
            SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(n) + ", NUL " +
                         placement.what);
            const std::string folder = "case-" + std::to_string(n);
            const fs::path dir = temp / folder;
            fs::create_directories(dir / "d");
            write(dir / "a", "data");
            write(dir / "d" / "child", "child");
            const std::string given = placement.path(temp, folder, c.target);
            const auto before = snapshot(outer);
            const Answer answer = app->call("plugin:fs|"s + c.command, c.args(given, dir));
            EXPECT_FALSE(answer.ok) << answer.value.dump();
            EXPECT_EQ(answer.error, "forbidden path: " + given);
            EXPECT_EQ(snapshot(outer), before) << "nothing changes, in the scope or outside it";
        }
    }
}

// With $TEMP/n1 absent, ".." behind a NUL in each part: read as the check reads them, the path
// stays inside; cut at each NUL, as the system reads a name, it climbs out of $TEMP.
TEST(FrameworkFsScope, DotDotBehindANulNeverMakesAFolderOutside) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = directory(*app, temp_dir);
    ASSERT_TRUE(is_private(temp)) << temp;
    const fs::path world = app->world();
    const auto before = snapshot(world / "tmp");
    const std::string climbs[] = {
        temp.string() + "/n1/..\0a/..\0b/made-outside"s,        // beside $TEMP
        temp.string() + "/n1/..\0a/..\0b/..\0c/made-outside"s,  // in the folder above that
    };
    for (const auto& given : climbs) {
        const Answer answer =
            app->call("plugin:fs|mkdir", {{"path", given}, {"options", {{"recursive", true}}}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, "forbidden path: " + given);
    }
    EXPECT_FALSE(fs::exists(world / "tmp" / "made-outside"));
    EXPECT_FALSE(fs::exists(world / "made-outside"));
    EXPECT_EQ(snapshot(world / "tmp"), before) << "not even $TEMP/n1 is made";
}

// A listing says what each entry is itself: a link is a link, whatever it leads to. Nor does
// listing a link that leads outside answer otherwise for a target there than for none. So the
// page learns nothing of what lies outside: whether a target there exists, and what it is.
TEST(FrameworkFsScope, AListingReportsALinkAsALinkNeverAsWhatItLeadsTo) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = directory(*app, temp_dir);
    ASSERT_TRUE(is_private(temp)) << temp;
    const fs::path outside = fs::path(app->world()) / "outside";
    const fs::path listed = temp / "listed";
    fs::create_directories(outside / "folder");
    write(outside / "file", "outside");
    fs::create_directories(listed / "folder");
    write(listed / "file", "inside");
    ASSERT_EQ(::mkfifo((listed / "fifo").c_str(), 0600), 0);
    struct Entry {
        const char* name;
        fs::path leads_to;  // empty: no link
        bool directory;
        bool file;
    };
    const Entry entries[] = {
        {"file", {}, false, true},
        {"folder", {}, true, false},
        {"fifo", {}, false, false},
        {"to-outside-folder", outside / "folder", false, false},
        {"to-outside-file", outside / "file", false, false},
        {"to-outside-nothing", outside / "none", false, false},
        {"to-inside-folder", listed / "folder", false, false},
        {"to-inside-file", "file", false, false},
    };
    json expected = json::object();
    for (const auto& e : entries) {
        if (!e.leads_to.empty())
            fs::create_symlink(e.leads_to, listed / e.name);
        expected[e.name] = {
            {"isDirectory", e.directory}, {"isFile", e.file}, {"isSymlink", !e.leads_to.empty()}};
    }
    const Answer answer = app->call("plugin:fs|read_dir", {{"path", listed.string()}});
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_TRUE(answer.value.is_array()) << answer.value.dump();
    json got = json::object();
    for (const auto& entry : answer.value) {
        got[entry.at("name").get<std::string>()] = {{"isDirectory", entry.at("isDirectory")},
                                                    {"isFile", entry.at("isFile")},
                                                    {"isSymlink", entry.at("isSymlink")}};
    }
    EXPECT_EQ(got, expected);
    for (const char* name : {"to-outside-folder", "to-outside-file", "to-outside-nothing"}) {
        SCOPED_TRACE(name);
        const std::string link = (listed / name).string();
        const Answer listing = app->call("plugin:fs|read_dir", {{"path", link}});
        EXPECT_FALSE(listing.ok) << listing.value.dump();
        EXPECT_EQ(listing.error, "forbidden path: " + link);
    }
}

// The page itself makes and removes $TEMP/n1 while each command names a path through it with
// ".." behind NULs: a call that finds n1 absent at its check and present a moment later acted
// outside $TEMP. Bounded in tries and, through each call's own bound, in time.
TEST(FrameworkFsScope, ThePagesOwnFolderChangesAroundACallNeverLetANulLeaveTheScope) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = directory(*app, temp_dir);
    ASSERT_TRUE(is_private(temp)) << temp;
    const fs::path outer = fs::path(app->world()) / "tmp";
    const std::string climb = temp.string() + "/n1/..\0a/..\0b/"s;
    struct Case {
        const char* what;
        const char* command;
        json args;
    };
    const Case cases[] = {
        {"remove a file outside", "remove", {{"path", climb + "victim"}}},
        {"read a file outside", "read_text_file", {{"path", climb + "victim"}}},
        {"overwrite a file outside",
         "write_text_file",
         {{"path", climb + "victim"}, {"data", "page"}}},
        {"move a file in from outside",
         "rename",
         {{"oldPath", climb + "victim"}, {"newPath", (temp / "taken").string()}}},
        {"replace a file outside",
         "rename",
         {{"oldPath", (temp / "kept").string()}, {"newPath", climb + "victim"}}},
    };
    // Today's faulty code lost within a hundred or so tries; the bound leaves room for that.
    constexpr int tries = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(outer / "victim", "outside");
        const auto before = snapshot(outer, temp);
        std::atomic<bool> stop{false};
        std::thread toggler([&] {
            const std::string n1 = (temp / "n1").string();
            while (!stop.load()) {
                app->call("plugin:fs|mkdir", {{"path", n1}});
                app->call("plugin:fs|remove", {{"path", n1}, {"options", {{"recursive", true}}}});
            }
        });
        int escaped_at = 0;
        int refused = 0;
        for (int i = 1; i <= tries && escaped_at == 0; ++i) {
            write(temp / "kept", "page");
            const Answer answer = app->call("plugin:fs|"s + c.command, c.args);
            if (!answer.ok && answer.error.starts_with("forbidden path: "))
                ++refused;
            if (answer.ok || snapshot(outer, temp) != before)
                escaped_at = i;
        }
        stop = true;
        toggler.join();
        EXPECT_EQ(escaped_at, 0) << "reached outside $TEMP at try " << escaped_at;
        EXPECT_EQ(refused, escaped_at == 0 ? tries : escaped_at - 1) << "each try refused";
        EXPECT_EQ(read_file(outer / "victim"), "outside");
    }
}

// The page may read and write below its base folders, never remove, move or replace them.
TEST(FrameworkFsScope, TheFoldersTheScopeIsGrantedOnAreNeverRemovedMovedOrReplaced) {
    auto started = HeadlessClient::start();
    ASSERT_TRUE(started) << started.error().message;
    auto& app = *started;
    const fs::path temp = directory(*app, temp_dir);
    const fs::path data = directory(*app, app_data_dir);
    const fs::path logs = directory(*app, app_log_dir);
    ASSERT_TRUE(is_private(temp)) << temp;
    ASSERT_FALSE(data.empty());
    fs::create_directories(logs);
    const json recursive = {{"recursive", true}};
    struct Case {
        const char* what;
        const char* command;
        fs::path folder;  // the base folder that must stay
        json args;
        bool empty;  // the base folder is emptied first: a plain remove or a rename onto it
                     // succeeds only on an empty folder
    };
    const Case cases[] = {
        {"remove $TEMP with all in it",
         "remove",
         temp,
         {{"path", temp.string()}, {"options", recursive}},
         false},
        {"remove an empty $TEMP", "remove", temp, {{"path", temp.string()}}, true},
        {"remove $TEMP/",
         "remove",
         temp,
         {{"path", temp.string() + "/"}, {"options", recursive}},
         false},
        {"remove $TEMP/.",
         "remove",
         temp,
         {{"path", (temp / ".").string()}, {"options", recursive}},
         false},
        {"remove $TEMP/sub/..",
         "remove",
         temp,
         {{"path", (temp / "sub" / "..").string()}, {"options", recursive}},
         false},
        {"rename $TEMP into $APPDATA",
         "rename",
         temp,
         {{"oldPath", temp.string()}, {"newPath", (data / "moved").string()}},
         false},
        {"rename an empty folder onto $TEMP",
         "rename",
         temp,
         {{"oldPath", (data / "empty").string()}, {"newPath", temp.string()}},
         true},
        {"remove $APPDATA with all in it",
         "remove",
         data,
         {{"path", data.string()}, {"options", recursive}},
         false},
        {"rename $APPDATA into $TEMP",
         "rename",
         data,
         {{"oldPath", data.string()}, {"newPath", (temp / "moved").string()}},
         false},
        {"rename an empty folder onto $APPLOG",
         "rename",
         logs,
         {{"oldPath", (temp / "empty").string()}, {"newPath", logs.string()}},
         true},
        {"remove $APPLOG", "remove", logs, {{"path", logs.string()}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fault in an earlier case must not hide this one: the folders are there again.
        for (const auto& folder : {temp, data, logs})
            fs::create_directories(folder);
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
        if (c.empty) {
            for (const auto& item : fs::directory_iterator(c.folder))
                fs::remove_all(item.path());
        } else {
            write(c.folder / "kept.txt", "kept");
        }
        fs::create_directories(data / "empty");
        fs::create_directories(temp / "empty");
        fs::create_directories(temp / "sub");
        const ino_t inode = stat_of(c.folder).st_ino;
        const std::string given = c.args.contains("path") ? c.args["path"].get<std::string>()
                                  : c.folder == c.args["oldPath"].get<std::string>()
                                      ? c.args["oldPath"].get<std::string>()
                                      : c.args["newPath"].get<std::string>();
        const Answer answer = app->call("plugin:fs|"s + c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, "forbidden path: " + given);
        EXPECT_EQ(stat_of(c.folder).st_ino, inode) << "the very folder stays";
        if (!c.empty) {
            EXPECT_EQ(read_file(c.folder / "kept.txt"), "kept");
        }
    }
    // What only uses the folders still works.
    EXPECT_EQ(app->call("plugin:fs|exists", {{"path", temp.string()}}).value, true);
    EXPECT_TRUE(app->call("plugin:fs|read_dir", {{"path", data.string()}}).ok);
    EXPECT_TRUE(
        app->call("plugin:fs|write_text_file", {{"path", (temp / "w.txt").string()}, {"data", "w"}})
            .ok);
    EXPECT_TRUE(app->call("plugin:fs|mkdir",
                          {{"path", (temp / "x" / "y").string()}, {"options", recursive}})
                    .ok);
    EXPECT_TRUE(
        app->call("plugin:fs|remove", {{"path", (temp / "x").string()}, {"options", recursive}})
            .ok);
    EXPECT_TRUE(is_private(temp));
}

// The folders the application makes to reach a base folder are its own: private, as the XDG
// base-directory rules ask, whatever the umask. What the page makes below a base folder follows
// the umask. Here the data home is missing two levels up and the umask is 000.
TEST(FrameworkFsScope, TheFoldersMadeToReachABaseFolderArePrivateWhateverTheUmask) {
    struct Case {
        const char* what;
        int base;
        fs::path below;  // what the page makes below the base folder
    };
    const Case cases[] = {
        {"$APPDATA itself", app_data_dir, ""},
        {"below $APPDATA", app_data_dir, "a/b"},
        {"below $APPLOG", app_log_dir, "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string world = make_temp_folder("velto-headless");
        ASSERT_FALSE(world.empty());
        const fs::path missing = fs::path(world) / "missing";
        const mode_t umask = ::umask(0);
        auto started = HeadlessClient::start(
            {.environment = {{"XDG_DATA_HOME", (missing / "data").string()}}, .world = world});
        ::umask(umask);
        ASSERT_TRUE(started) << started.error().message;
        auto& app = *started;
        const fs::path base = directory(*app, c.base);
        ASSERT_TRUE(base.string().starts_with(missing.string())) << base;
        const fs::path made = c.below.empty() ? base : base / c.below;
        const Answer answer = app->call(
            "plugin:fs|mkdir", {{"path", made.string()}, {"options", {{"recursive", true}}}});
        ASSERT_TRUE(answer.ok) << answer.error;
        // Up to the base folder the application's, below it the page's.
        for (fs::path folder = made; folder != fs::path(world); folder = folder.parent_path()) {
            const bool on_the_way =
                folder == base || base.string().starts_with(folder.string() + "/");
            EXPECT_EQ(stat_of(folder).st_mode & 07777, on_the_way ? 0700u : 0777u) << folder;
        }
        app.reset();
        remove_tree(world);
    }
}

// $TEMP is made only as a private folder: found missing while the application runs, a command
// below it makes it so; found held at launch by a folder that is not private, or by a link, the
// launch uses a fresh private folder of its own beside it and says why once.
TEST(FrameworkFsScope, ATempFolderMissingOrNotPrivateIsReplacedByAPrivateOne) {
    const std::string own = "velto-" + std::to_string(::geteuid());
    enum class Found { missing, shared_mode, link };
    struct Case {
        const char* what;
        Found found;
    };
    const Case cases[] = {
        {"missing", Found::missing},
        {"a folder of mode 0755", Found::shared_mode},
        {"a link to a private folder", Found::link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string world = make_temp_folder("velto-headless");
        ASSERT_FALSE(world.empty());
        const fs::path shared = fs::path(world) / "tmp";
        const fs::path named = shared / own;
        fs::create_directories(shared);
        if (c.found == Found::shared_mode) {
            fs::create_directory(named);
            fs::permissions(named, fs::perms(0755), fs::perm_options::replace);
            write(named / "left.txt", "left");
        } else if (c.found == Found::link) {
            fs::create_directory(fs::path(world) / "elsewhere");
            fs::permissions(fs::path(world) / "elsewhere", fs::perms::owner_all,
                            fs::perm_options::replace);
            fs::create_directory_symlink(fs::path(world) / "elsewhere", named);
        }
        {
            auto started = HeadlessClient::start({.world = world});
            ASSERT_TRUE(started) << started.error().message;
            auto& app = *started;
            const fs::path temp = directory(*app, temp_dir);
            ASSERT_FALSE(temp.empty());
            EXPECT_EQ(temp.parent_path(), shared);
            EXPECT_TRUE(is_private(temp));
            const Answer written =
                app->call("plugin:fs|write_text_file",
                          {{"path", "w.txt"}, {"data", "w"}, {"options", {{"baseDir", temp_dir}}}});
            EXPECT_TRUE(written.ok) << written.error;
            EXPECT_EQ(read_file(temp / "w.txt"), "w");
            const Answer temp_file = app->call("write_temp_file", {{"content", "c"}});
            ASSERT_TRUE(temp_file.ok) << temp_file.error;
            EXPECT_EQ(fs::path(temp_file.value.get<std::string>()).parent_path(), temp);
            if (c.found == Found::missing) {
                EXPECT_EQ(temp, named);
                EXPECT_EQ(app->log_text().find("is not private"), std::string::npos);
            } else {
                EXPECT_NE(temp, named);
                EXPECT_TRUE(temp.filename().string().starts_with(own + "-")) << temp;
                const std::string log = app->log_text();
                const std::string why =
                    "The temporary folder " + named.string() + " is not private to this user";
                ASSERT_NE(log.find(why), std::string::npos) << log;
                EXPECT_EQ(log.find(why, log.find(why) + 1), std::string::npos) << "said once";
                if (c.found == Found::shared_mode) {
                    EXPECT_EQ(read_file(named / "left.txt"), "left");
                }
                if (c.found == Found::link) {
                    EXPECT_TRUE(fs::is_empty(fs::path(world) / "elsewhere"));
                }
            }
            // Gone while the application runs (a cleaner of the shared folder): a command below
            // it makes it again, privately.
            fs::remove_all(temp);
            const Answer made = app->call("plugin:fs|mkdir", {{"path", (temp / "a" / "b").string()},
                                                              {"options", {{"recursive", true}}}});
            EXPECT_TRUE(made.ok) << made.error;
            EXPECT_TRUE(is_private(temp));
            fs::remove_all(temp);
            EXPECT_TRUE(app->call("plugin:fs|write_text_file",
                                  {{"path", (temp / "f.txt").string()}, {"data", "f"}})
                            .ok);
            EXPECT_TRUE(is_private(temp));
            EXPECT_EQ(read_file(temp / "f.txt"), "f");
        }
        remove_tree(world);
    }
}

}  // namespace
}  // namespace velto::test
