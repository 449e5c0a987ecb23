// Finding the companion server and installing it when it is nowhere, over private layouts of
// the executable's folder, Program Files, the default base and the machine-wide registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

#include "build_settings.hpp"
#include "installation/server_files.hpp"
#include "installation/server_lookup.hpp"
#include "platform/registry.hpp"
#include "records/time.hpp"
#include "support.hpp"

namespace velto::installation {
namespace {

using namespace test;
using velto::test::ScopedEnv;
namespace reg = platform::registry;

// Opens the key under the machine-wide root, creating it if needed. A World must be alive, since
// its VELTO_REGISTRY_HKLM points that root at the private hklm folder. The helper returns a value,
// so it can use EXPECT but not ASSERT, which needs a void function.
reg::Key machine_key() {
    auto key = reg::Key::create(reg::Root::local_machine, registry_key);
    EXPECT_TRUE(key.ok()) << key.error().message;
    return std::move(key).value();
}

// A failed ASSERT here leaves only this helper; the layout that called it runs on, and the test is
// marked failed.
void record(const reg::Value& value) {
    ASSERT_TRUE(machine_key().set("ServerPath", value).ok());
}

// YYYY-MM-DDTHH:MM:SS, then nothing, 3, 6 or 9 fraction digits, then "+00:00".
bool install_date_form(const std::string& date) {
    // A "d" stands for one digit, any other character for itself. The pattern is 19 characters
    // long, so with the six of "+00:00" the shortest accepted date has 25. This length check must
    // come first: it keeps date[i] in range and the subtraction for the fraction from wrapping
    // below zero.
    const std::string pattern = "dddd-dd-ddTdd:dd:dd";
    if (date.size() < pattern.size() + 6 || !date.ends_with("+00:00"))
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        bool digit = date[i] >= '0' && date[i] <= '9';
        if (pattern[i] == 'd' ? !digit : date[i] != pattern[i])
            return false;
    }
    // What lies between the seconds and the zone. "2024-01-02T03:04:05.123+00:00" has 29
    // characters, so 29 - 19 - 6 = 4 are taken: ".123".
    std::string fraction = date.substr(pattern.size(), date.size() - pattern.size() - 6);
    if (fraction.empty())
        return true;
    // The sizes count the dot, so 4, 7 and 10 mean 3, 6 and 9 digits.
    if (fraction[0] != '.' ||
        (fraction.size() != 4 && fraction.size() != 7 && fraction.size() != 10))
        return false;
    return std::all_of(fraction.begin() + 1, fraction.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Adds the quotes without escaping anything, which matches the log as long as the temporary paths
// hold no quote or backslash themselves.
std::string quote(const std::string& path) {
    return "\"" + path + "\"";
}

// The lines of a lookup that found nothing and had nothing to install.
std::vector<std::string> nothing_found(const World& w) {
    // The third line is logged before a source is chosen, so the install cases below use this list
    // as a prefix and append what their source adds.
    return {"info|No server found, installing to Program Files...",
            "info|Installing to Program Files...",
            "info|Extracting server files to: " + w.path("pf/Velto/server")};
}

// Moves the whole process to another working directory for one scope. It must be declared after
// the World whose folder it enters: locals go in reverse order, so the old directory is back
// before the World removes its tree.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) : m_old(fs::current_path()) {
        fs::current_path(folder);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    ~CurrentFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Gives each case a fresh World, runs the lookup once and compares the result and the complete
// log. A hit must log exactly one line; a miss goes on to the installation, which finds no source
// in these layouts and ends with no_server_files.
TEST(ServerLookup, EachStepInOrder) {
    // The store is created by the user running the test, so it belongs to root only when root runs
    // it. The case that gives a key to another user needs root as well.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the machine-wide registry must be root's";
    // A place the lookup does not try by itself, so a hit there can come only from the registry
    // value.
    const std::string server = "other/velto-server";
    struct Case {
        const char* name;
        std::function<void(World&)> layout;
        std::string found;  // below the world; empty: nothing found
        std::string line;   // "@" stands for the found path
    };
    // Turns a maker of registry values into a layout that creates the server file and records the
    // value. The value is made when the layout runs, because its path depends on that case's
    // World. The inner lambda copies its captures, since it outlives this call and the parameter
    // value with it.
    auto recorded = [&](std::function<reg::Value(const World&)> value) {
        return [=](World& w) {
            w.file(server);
            record(value(w));
        };
    };
    auto text = [&](const World& w) { return reg::Value::sz(w.path(server)); };
    const Case cases[] = {
        {"beside the executable, ahead of the registry",
         [&](World& w) {
             // Both candidates exist here, so the result shows which of the two steps comes first.
             w.file("app/server/velto-server");
             recorded(text)(w);
         },
         "app/server/velto-server", "Found server in local directory: \"@\""},
        {"registry text", recorded(text), server, "Found server path in registry: @"},
        {"registry text with trailing NULs", recorded([&](const World& w) {
             // The two extra NULs must be dropped, because the found path is compared with the
             // plain one.
             return reg::Value::sz(w.path(server) + std::string(2, '\0'));
         }),
         server, "Found server path in registry: @"},
        {"registry multi-string of one text", recorded([&](const World& w) {
             // An empty second text does not count, so the list still names one path.
             return reg::Value::multi_sz({w.path(server), ""});
         }),
         server, "Found server path in registry: @"},
        {"registry multi-string of two texts", recorded([&](const World& w) {
             // Both texts name the same existing file, so the refusal is due to their number and
             // not to a missing path.
             return reg::Value::multi_sz({w.path(server), w.path(server)});
         }),
         "", ""},
        {"registry DWORD", recorded([](const World&) { return reg::Value::dword(7); }), "", ""},
        {"registry binary holding the path",
         recorded([&](const World& w) { return reg::Value::binary(w.path(server)); }), "", ""},
        {"registry text with a NUL inside", recorded([&](const World& w) {
             // Cutting the text at the first NUL would give the path of an existing file. That
             // nothing is found shows that the value is refused as a whole.
             return reg::Value::sz(w.path(server) + std::string(1, '\0') + "x");
         }),
         "", ""},
        {"registry expandable text taken literally",
         [&](World& w) {
             // The folder is really called "$HOME". Expanding the variable would lead to a path
             // that does not exist, so a hit proves that the text was used as it is.
             w.file("$HOME/velto-server");
             record(reg::Value::expand_sz(w.path("$HOME/velto-server")));
         },
         "$HOME/velto-server", "Found server path in registry: @"},
        {"registry relative text", recorded([&](const World&) { return reg::Value::sz(server); }),
         "", ""},
        {"registry names a missing file",
         recorded([&](const World& w) { return reg::Value::sz(w.path("gone/velto-server")); }), "",
         ""},
        {"registry store writable by others",
         [&](World& w) {
             // The record is written first and is good in itself; the mode set afterwards is the
             // one thing left that can make the lookup ignore it.
             recorded(text)(w);
             ::chmod(w.path("hklm").c_str(), 0777);
         },
         "", ""},
        {"registry key owned by another user",
         [&](World& w) {
             recorded(text)(w);
             // 4242 is just an owner other than root. The value inside the key is left alone, so
             // the ownership of the key's folder is enough for a refusal.
             ASSERT_EQ(::chown(machine_key().folder().c_str(), 4242, 4242), 0);
         },
         "", ""},
        {"registry value writable by its group",
         [&](World& w) {
             // Only the value's own file is changed. Mode 0664 adds group writing but none for
             // others, and that already disqualifies the value.
             recorded(text)(w);
             ::chmod(machine_key().value_location("ServerPath").value().c_str(), 0664);
         },
         "", ""},
        {"program folder", [](World& w) { w.file("pf/Velto/server/velto-server"); },
         "pf/Velto/server/velto-server", "Found server in Program Files: @"},
        {"a folder of that name counts",
         [](World& w) { fs::create_directories(w.path("pf/Velto/server/velto-server")); },
         "pf/Velto/server/velto-server", "Found server in Program Files: @"},
        {"default location, whatever ProgramFiles says",
         [](World& w) { w.file("opt/Velto/velto-server"); }, "opt/Velto/velto-server",
         "Found server in default location: @"},
    };
    // A World per case keeps files and registry values from leaking into the next one.
    for (const auto& c : cases) {
        World w;
        c.layout(w);
        CurrentFolder here(w.path());  // where the relative record would point
        // Created after the layout, because its constructor clears the shared sink: the lines
        // compared below then come from the lookup alone.
        LogLines log;
        auto found = find_or_install_server(w.places());
        if (c.found.empty()) {
            EXPECT_FALSE(found.ok()) << c.name << " found " << *found;
            // A result that was found has no error to read, so the checks below would not make
            // sense for it.
            if (found.ok())
                continue;
            EXPECT_EQ(found.error().message, no_server_files) << c.name;
            // Comparing the complete log also rules out a line about a rejected registry value and
            // a copy from some source.
            EXPECT_EQ(log.lines(), nothing_found(w)) << c.name;
            continue;
        }
        EXPECT_TRUE(found.ok()) << c.name << ": " << found.error().message;
        if (!found.ok())
            continue;
        EXPECT_EQ(*found, w.path(c.found)) << c.name;
        std::string line = "info|" + c.line;
        // Each case with a found path has an "@" in its line. Without one, find would return npos
        // and replace would throw. The first case keeps its quotes, as they stand around the "@".
        line.replace(line.find('@'), 1, w.path(c.found));
        EXPECT_EQ(log.lines(), std::vector<std::string>{line}) << c.name;
    }
}

// Each case is checked on four sides: the log, the files in the target folder, the files that must
// not be there, and the registry. A case with an error must leave no ServerPath behind, even when
// files were copied before it failed.
TEST(ServerLookup, InstallsFromTheFirstSourceThatExists) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the machine-wide registry must be root's";
    struct Case {
        const char* name;
        std::function<void(World&)> layout;
        std::optional<std::string> error;  // nullopt: installed
        std::function<std::vector<std::string>(const World&)> lines;
        std::vector<std::pair<std::string, std::string>> files;  // below the server folder
        std::vector<std::string> absent;                         // below the server folder
    };
    // Includes a file in a subfolder, so that copying the top level alone would show.
    auto bundle = [](World& w) {
        w.file("app/resources/server/velto-server", "bundled");
        w.file("app/resources/server/sample_assembly.json", "{}");
        w.file("app/resources/server/docs/readme.txt", "docs");
    };
    // The complete log of a successful install from the bundle, eight lines. Their order matters:
    // the files are in place before the registry entries are begun.
    auto installed = [](const World& w) {
        return std::vector<std::string>{
            "info|No server found, installing to Program Files...",
            "info|Installing to Program Files...",
            "info|Extracting server files to: " + w.path("pf/Velto/server"),
            "info|Found bundled server files: " + quote(w.path("app/resources/server")),
            "info|Server files extracted from bundled resources successfully",
            "info|Creating registry entries...",
            "info|Registry entries created successfully",
            "info|Installation completed successfully"};
    };
    // Takes the first list by value, so the appended lines go into a copy that can be returned.
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"the bundle beside the executable, whole tree, merged",
         [&](World& w) {
             // keep.txt is already in the target and must survive the copy. other.txt lies in a
             // later source and must stay out, which shows that the sources are not combined.
             bundle(w);
             w.file("pf/Velto/server/keep.txt", "keep");
             w.file("app/server/other.txt", "local");
         },
         std::nullopt,
         installed,
         {{"velto-server", "bundled"},
          {"sample_assembly.json", "{}"},
          {"docs/readme.txt", "docs"},
          {"keep.txt", "keep"}},
         {"other.txt"}},
        {"the fixed location: top files only, no server among them",
         [](World& w) {
             // A velto-server here would be found by the lookup itself and nothing would be
             // installed, so this source can be reached only without one. The copy succeeds, yet
             // the result is no_server_files. inner.txt checks that subfolders are skipped.
             w.file("opt/Velto/notes.txt", "notes");
             w.file("opt/Velto/sub/inner.txt", "inner");
         },
         std::string(no_server_files),
         [&](const World& w) {
             return plus(nothing_found(w),
                         {"info|Copying from original location: " + w.path("opt/Velto"),
                          "info|Copying file: " + quote(w.path("opt/Velto/notes.txt")) + " -> " +
                              quote(w.path("pf/Velto/server/notes.txt")),
                          "info|Server files copied from original location successfully"});
         },
         {{"notes.txt", "notes"}},
         {"sub", "velto-server"}},
        {"the local server folder, without the server",
         [](World& w) { w.file("app/server/sample_assembly.json", "{}"); },
         std::string(no_server_files),
         [&](const World& w) {
             // As with the fixed location, the success line is about the copying only; the call
             // still fails because no server arrived in the target.
             return plus(
                 nothing_found(w),
                 {"info|Copying from local server directory: " + quote(w.path("app/server")),
                  "info|Copying local file: " + quote(w.path("app/server/sample_assembly.json")) +
                      " -> " + quote(w.path("pf/Velto/server/sample_assembly.json")),
                  "info|Server files copied from local directory successfully"});
         },
         {{"sample_assembly.json", "{}"}},
         {"velto-server"}},
        {"nothing to install",
         [](World&) {},
         std::string(no_server_files),
         nothing_found,
         {},
         {"velto-server"}},
        {"a bundle that is a plain file: the later sources are not tried",
         [](World& w) {
             // The path exists, which is enough to choose this source. Reading it as a folder then
             // fails, and the error is returned instead of going on to app/server.
             w.file("app/resources/server", "plain");
             w.file("app/server/sample_assembly.json", "{}");
         },
         "Not a directory (os error 20)",
         [&](const World& w) {
             return plus(nothing_found(w), {"info|Found bundled server files: " +
                                            quote(w.path("app/resources/server"))});
         },
         {},
         {"sample_assembly.json"}},
        {"the registry cannot be written: the files stay",
         [&](World& w) {
             bundle(w);
             // A plain file as the registry root makes creating a key below it fail. The variable
             // was already set by World, so it is replaced here after the bundle is laid out.
             w.file("hklm-file", "");
             ::setenv("VELTO_REGISTRY_HKLM", w.path("hklm-file").c_str(), 1);
         },
         "Not a directory (os error 20)",
         [&](const World& w) {
             auto lines = installed(w);
             // Drops the last two of the eight lines, so the log ends with "Creating registry
             // entries...".
             lines.resize(lines.size() - 2);
             return lines;
         },
         {{"velto-server", "bundled"}},
         {}},
    };
    for (const auto& c : cases) {
        World w;
        c.layout(w);
        LogLines log;
        // Taken right before and after the call, so that the recorded InstallDate can be bounded
        // from both sides.
        const std::string before = records::rfc3339_now();
        auto found = find_or_install_server(w.places());
        const std::string after = records::rfc3339_now();
        const std::string server_dir = w.path("pf/Velto/server");
        EXPECT_EQ(log.lines(), c.lines(w)) << c.name;
        // The "<missing>" text turns an unreadable file into an ordinary mismatch that names the
        // file.
        for (const auto& [file, content] : c.files)
            EXPECT_EQ(read_text(server_dir + "/" + file).value_or("<missing>"), content)
                << c.name << ": " << file;
        for (const auto& gone : c.absent)
            EXPECT_FALSE(fs::exists(server_dir + "/" + gone)) << c.name << ": " << gone;
        // Uses open and not machine_key(), which would create the key whose absence may be the
        // expected outcome.
        auto key = reg::Key::open(reg::Root::local_machine, registry_key);
        if (c.error) {
            ASSERT_FALSE(found.ok()) << c.name;
            EXPECT_EQ(found.error().message, *c.error) << c.name;
            // Either form of absence will do: no key at all, or a key without a ServerPath.
            EXPECT_TRUE(!key.ok() || !key->get("ServerPath").ok())
                << c.name << ": nothing recorded";
            continue;
        }
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message;
        EXPECT_EQ(*found, server_dir + "/velto-server") << c.name;
        ASSERT_TRUE(key.ok()) << c.name;
        // InstallPath is the folder above the server folder, while ServerPath is the full path of
        // the program.
        EXPECT_EQ(key->get("InstallPath").value(), reg::Value::sz(w.path("pf/Velto"))) << c.name;
        EXPECT_EQ(key->get("ServerPath").value(), reg::Value::sz(*found)) << c.name;
        EXPECT_EQ(key->get("Version").value(), reg::Value::sz(std::string(build::version)))
            << c.name;
        // The fallback "?" is too short for the date form, so a missing value fails there.
        std::string date = key->get_string("InstallDate").value_or("?");
        EXPECT_TRUE(install_date_form(date)) << date;
        // Comparing as text gives the order in time, since the fields have fixed widths and the
        // zone is the same. Fractions of different length fit in too: "+" sorts before "." and
        // before the digits, so "05+00:00" comes before "05.123+00:00".
        EXPECT_LE(before, date);
        EXPECT_LE(date, after);

        // The next call finds the recorded path without installing again.
        LogLines again;
        // The installed file also lies in the program folder, so the registry line shows that the
        // registry is asked before it. Creating again has cleared the sink that log shares, so
        // only this call's line is compared.
        EXPECT_EQ(find_or_install_server(w.places()).value_or("?"), *found) << c.name;
        EXPECT_EQ(again.lines(),
                  std::vector<std::string>{"info|Found server path in registry: " + *found});
    }
}

// Without ProgramFiles the target becomes opt/Velto/server. Making that folder also brings
// opt/Velto into being, which then counts as the fixed location to copy from. It holds no files at
// its top, so the copy succeeds with nothing copied and no server is there.
TEST(ServerLookup, WithoutProgramFilesTheEmptyInstallFolderIsNoInstallation) {
    World w;
    // Must follow World, whose constructor sets the same variable.
    ScopedEnv no_program_files("ProgramFiles", std::nullopt);
    LogLines log;
    auto found = find_or_install_server(w.places());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, no_server_files);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info|No server found, installing to Program Files...",
                               "info|Installing to Program Files...",
                               "info|Extracting server files to: " + w.path("opt/Velto/server"),
                               "info|Copying from original location: " + w.path("opt/Velto"),
                               "info|Server files copied from original location successfully"}));
    // The folder made for the installation stays behind after the failure.
    EXPECT_TRUE(fs::is_directory(w.path("opt/Velto/server")));
    EXPECT_FALSE(reg::Key::open(reg::Root::local_machine, registry_key).ok()) << "nothing recorded";
}

TEST(ServerLookup, AnInstallFolderThatCannotBeMadeStopsBeforeAnyCopy) {
    World w;
    // With a bundle ready to copy, the failure cannot come from a lack of sources.
    w.file("app/resources/server/velto-server", "bundled");
    w.file("blocker", "");
    // Folders cannot be created below a plain file. The log stops before the "Extracting" line, so
    // the target folder is made before that line is written.
    ScopedEnv program_files("ProgramFiles", w.path("blocker"));
    LogLines log;
    auto found = find_or_install_server(w.places());
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, "Not a directory (os error 20)");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info|No server found, installing to Program Files...",
                                        "info|Installing to Program Files..."}));
    EXPECT_FALSE(reg::Key::open(reg::Root::local_machine, registry_key).ok());
}

TEST(ServerLookup, TwoCallersAtOnceInstallOnce) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the machine-wide registry must be root's";
    World w;
    w.file("app/resources/server/velto-server", "bundled");
    LogLines log;
    // The installer holds on until both callers have found nothing, so without the lock
    // both would install.
    std::latch both_missed(2);
    // Each caller counts down after its own miss, 2 to 1 to 0, and the installer waits for 0. The
    // waiting hook therefore has to run before the lock is taken; otherwise the second caller
    // could never count down and both would hang.
    InstallHooks hooks{.waiting = [&] { both_missed.count_down(); },
                       .installing = [&] { both_missed.wait(); }};
    // Each thread writes its own element, and the elements are read only after both joins. A call
    // that never ran would show as "not run".
    Result<std::string> results[2] = {fail("not run"), fail("not run")};
    std::thread callers[2];
    for (int i = 0; i < 2; ++i)
        callers[i] =
            std::thread([&, i] { results[i] = find_or_install_server(w.places(), hooks); });
    for (auto& caller : callers)
        caller.join();
    const std::string server = w.path("pf/Velto/server/velto-server");
    // Both callers must get the same path; a failure puts its message in place of the path.
    for (const auto& result : results)
        EXPECT_EQ(result.ok() ? *result : result.error().message, server);
    // Both report the miss, one installs, and the other finds the fresh registry entry on its
    // second look.
    EXPECT_EQ(log.count("info|No server found, installing to Program Files..."), 2u);
    EXPECT_EQ(log.count("info|Installing to Program Files..."), 1u);
    EXPECT_EQ(log.count("info|Found server path in registry: " + server), 1u)
        << "the second caller looked again once the first had finished";
}

}  // namespace
}  // namespace velto::installation
