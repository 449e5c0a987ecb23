// The GTK back end driven from real pages: each test starts a private X server, runs the test
// application on a page of tests/framework/gtk/pages and reads the page's reports (JSON lines
// on the application's standard output).
#include "framework/gtk/gtk_backend.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/gtk/test_hooks.hpp"
#include "framework/payload.hpp"
#include "records/json.hpp"
#include "temp_dir.hpp"
#include "tests/support/script_hash.hpp"
#include "tests/support/test_env.hpp"
#include "tests/support/xvfb.hpp"

namespace fs = std::filesystem;
using velto::fw::json;

namespace {

// What one run of the application left behind. run_app fills it after the process has ended, so
// nothing in it changes while a test looks at it.
struct AppRun {
    // The application's own exit code, or 128 plus the signal number if a signal ended it.
    int exit_code = -1;
    // A later report under the same name replaces the earlier one here, while `reports` keeps them
    // all in order.
    std::map<std::string, json> cases;  // by the report's "case"
    std::vector<json> reports;
    std::string log;
};

// Runs the test application on `url` of the pages folder with the test switch on.
AppRun run_app(const std::string& url, const fs::path& home,
               std::vector<std::string> extra_env = {}, std::vector<std::string> extra_args = {},
               bool test_switch = true) {
    // The child's environment is built as a separate list, so this process's own variables stay
    // untouched between runs.
    std::vector<std::string> env;
    const char* const folders[] = {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // An inherited test switch is dropped even when the caller wants it off, otherwise a run
        // with test_switch false could still get the doubles.
        bool replaced = entry.rfind(velto::fw::gtk_test_switch_variable, 0) == 0;
        // Compares the whole name up to the "=", so a variable that merely begins with a folder's
        // name is kept.
        for (const char* folder : folders)
            replaced = replaced || entry.substr(0, entry.find('=')) == folder;
        if (!replaced)
            env.emplace_back(entry);
    }
    // Each folder is named after its variable, for instance <home>/XDG_DATA_HOME. Tests place and
    // look up files by these paths, and two runs with the same home share one profile.
    for (const char* folder : folders)
        env.push_back(std::string(folder) + "=" + (home / folder).string());
    if (test_switch)
        env.push_back(std::string(velto::fw::gtk_test_switch_variable) + "=1");
    // Keeps GTK from connecting to the accessibility bus, which a private display does not have.
    env.push_back("NO_AT_BRIDGE=1");
    // Suppressions match on function names in the allocation's stack, so the slow but complete
    // unwinder is switched on for them.
    env.push_back("LSAN_OPTIONS=suppressions=" VELTO_GTK_LSAN_SUPPRESSIONS
                  ":print_suppressions=0:fast_unwind_on_malloc=0");
    for (auto& e : extra_env)
        env.push_back(std::move(e));
    // These pointers lead into the strings of `env`, so `env` must not grow or change from here
    // until the spawn. The same holds for `args` and `argv` below.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // Both arrays must end with a null pointer, which is how posix_spawn finds their length.
    envp.push_back(nullptr);

    const std::string program = VELTO_GTK_TEST_APP;
    const std::string pages = VELTO_GTK_PAGES;
    // The application's own time-out only ends a page that never finishes. Under the sanitizer,
    // which records every allocation's full stack, a loaded machine takes well over a minute to
    // show and answer the real file dialog; the run's 300 s limit still lies beyond this bound.
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(
        velto::test::hang_bound(std::chrono::seconds(240)));
    std::vector<std::string> args = {
        program, "--page", pages, "--url", url, "--timeout", std::to_string(bound.count())};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const fs::path log_path = home / "app.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output becomes the pipe that carries the reports. The child gives up the read end,
    // which only this process uses.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Errors go to a file and not to a second pipe, so there is a single pipe to drain and a long
    // log cannot block the application.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns the error number itself and does not report through errno, hence the
    // comparison with 0.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start the test application");

    AppRun run;
    std::string pending;
    char chunk[4096];
    // Reads to the end before waiting for the process: in the other order a full pipe would block
    // the child while we wait for it. The end comes only when every copy of the write end is
    // closed, so ours has been closed above.
    for (;;) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        // A signal can interrupt the read without any harm to the pipe. Any other error ends the
        // loop like the end of the data.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A run ended by SIGSEGV, signal 11, gives 139, and one ended by SIGABRT, signal 6, gives 134.
    // Both fail a test's comparison with 0.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Parsed only now, when all output is there, because a read may end in the middle of a line.
    std::istringstream lines(pending);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = velto::records::parse_json(line);
        if (!parsed || !parsed->is_object())
            continue;  // console lines of the page
        run.reports.push_back(*parsed);
        // Reports without a "case" stay in the list only. The name has to be a string, since get
        // throws for another type.
        if (parsed->contains("case"))
            run.cases[(*parsed)["case"].get<std::string>()] = *parsed;
    }
    // Read after the process was waited for, so its last messages are included.
    std::ifstream log(log_path);
    run.log.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return run;
}

// The text that goes with failed expectations: exit code, all reports, and the log's first 6000
// bytes so that a long one does not bury the rest.
std::string describe(const AppRun& run) {
    std::string text = "exit code " + std::to_string(run.exit_code) + "\nreports:\n";
    for (const auto& r : run.reports)
        text += velto::records::dump_json(r) + "\n";
    return text + "log:\n" + run.log.substr(0, 6000);
}

// GoogleTest makes a new fixture object for each test, so tests never share a profile, while
// several runs inside one test do.
class GtkBackendPage : public testing::Test {
protected:
    velto::test::TempDir m_home;
};

// The pages folder served over HTTP on an ephemeral loopback port: content of another origin.
// Routes of a test's own are added to `server` before `start`.
class RemotePages {
public:
    RemotePages() { server.set_mount_point("/", VELTO_GTK_PAGES); }
    // Destroying a thread that was not joined ends the whole program, so a test that returns early
    // must still get here with the server stopped.
    ~RemotePages() { stop(); }
    RemotePages(const RemotePages&) = delete;
    RemotePages& operator=(const RemotePages&) = delete;

    // "http://127.0.0.1:<port>", or "" when no port could be bound.
    std::string start() {
        // Bound here and not in the thread, so the port is known when start returns. The system
        // picks it, so parallel tests do not collide.
        const int port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return "";
        // listen_after_bind blocks until stop is called, which is why it needs a thread of its
        // own.
        m_thread = std::thread([this] { server.listen_after_bind(); });
        return "http://127.0.0.1:" + std::to_string(port);
    }
    // May be called more than once: tests stop the server early and the destructor does so again,
    // when there is no thread left to join.
    void stop() {
        server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    httplib::Server server;

private:
    std::thread m_thread;
};

// One page makes many calls and reports each by name. The table holds the exact answers and
// rejection texts, so a changed wording fails here as well.
TEST_F(GtkBackendPage, InvokeRoundTripsAndRejectionTexts) {
    // The display has to exist before run_app, which copies this process's environment for the
    // application.
    velto::test::Xvfb x;
    const AppRun run = run_app("bridge.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);

    struct Expected {
        const char* name;
        bool ok;
        json value;  // the answer, or the rejection text
    };
    // Some rows sit at an edge. The text has a NUL in its middle, the number does not fit into 32
    // bits, and 299 % 251 is 48. A name with a broken escape is not decoded in part: the refusal
    // still shows "ec%68o%zz", although %68 alone would be "h".
    const Expected expected[] = {
        {"echo text", true,
         json(std::string("h\xc3\xa9llo \xe2\x9c\x93 \"quoted\" \\ \n") + '\0' + "end")},
        {"echo object", true,
         json{{"a", json::array({1, 2.5, nullptr, true})}, {"b", {{"c", "d"}}}}},
        {"echo number", true, json(-12345678901LL)},
        {"rejection", false, json("boom: x")},
        {"unknown command", false, json("Command nope not found")},
        {"refused plugin command", false,
         json("Command plugin:window|set_title not allowed by ACL")},
        {"refused dialog message", false, json("Command plugin:dialog|message not allowed by ACL")},
        {"granted plugin command", true, json("0.1.0")},
        {"http plugin refuses every address", false,
         json("url not allowed on the configured scope: https://example.com/")},
        {"fs plugin outside its scope", false, json("forbidden path: /etc/velto-gtk-test")},
        {"answer from a worker", true, json(7)},
        {"ten MiB argument", true, json(10 * 1024 * 1024)},
        {"bytes argument", true, json(1000)},
        {"bytes answer", true, json::array({300, 299 % 251})},
        {"escaped name", true, json(1)},
        {"stray percent in the name", false, json("Command ec%68o%zz not found")},
        {"escaped NUL in the name", false, json("Command ec%68o%00 not found")},
        {"too many values", false,
         json("invalid JSON arguments for command echo: more than 4000000 values at line 1 "
              "column 8000000")},
        {"globals", true, json{{"listed", json::array()}, {"bridge", "object"}}},
    };
    // Each row is looked up by name, so the order in which the page's calls finish does not
    // matter.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(run.cases.contains(e.name)) << describe(run);
        const json& got = run.cases.at(e.name);
        EXPECT_EQ(got["ok"], e.ok) << velto::records::dump_json(got);
        EXPECT_EQ(got[e.ok ? "value" : "error"], e.value) << velto::records::dump_json(got);
    }
    // Large arguments: what the command saw is what the page sent.
    const std::pair<const char*, std::size_t> large[] = {
        {"bytes argument of 2031616", 2031616},
        {"bytes argument of 2031617", 2031617},
        {"bytes argument of 3145735", 3145735},
        {"escaped text argument of 1 units", 32},
        {"escaped text argument of 400000 units", 32 * 400000},
        {"plain text argument of 400000 units", 29 * 400000},
    };
    // The sizes follow from the page's texts: 32 bytes times 400000 is 12800000, and 29 times
    // 400000 is 11600000.
    for (const auto& [name, size] : large) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(run.cases.contains(name)) << describe(run);
        const json& got = run.cases.at(name);
        ASSERT_EQ(got["ok"], true) << velto::records::dump_json(got);
        // Compares the whole description of the argument as the command saw it with the page's
        // own, not just the length.
        EXPECT_EQ(got["value"]["native"], got["value"]["page"]) << velto::records::dump_json(got);
        // Guards the page's side: two equal descriptions of an argument that came out too short
        // would satisfy the line above.
        EXPECT_EQ(got["value"]["page"]["size"], size) << velto::records::dump_json(got);
    }
}

// A fetch that fails before it leaves, and one whose answer is cut after it arrived: the
// script-message fallback answers both, the second from the kept answer without a second run.
TEST_F(GtkBackendPage, FallbackAnswersAndResendsRunOnce) {
    velto::test::Xvfb x;
    const AppRun run = run_app("fallback.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    struct Expected {
        const char* name;
        bool ok;
        json value;  // the answer, or the rejection text
        int runs;    // echo runs the call caused (-1: not an echo)
    };
    // "cut value" is the telling row: the call arrives twice, by fetch and by the fallback, yet
    // the count is 1. A 0 means that echo did not run at all.
    const Expected expected[] = {
        {"unreachable value", true, json{{"a", json::array({"h\xc3\xa9llo", 2.5, nullptr})}}, 1},
        {"unreachable rejection", false, json("boom: y"), 0},
        {"unreachable bytes answer", true, json::array({0, 1, 2}), 0},
        {"cut value", true, json("again"), 1},
        {"cut rejection", false, json("boom: z"), 0},
        {"cut large text answer", true, json::array({3 * 1024 * 1024, true}), -1},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(run.cases.contains(e.name)) << describe(run);
        const json& got = run.cases.at(e.name);
        EXPECT_EQ(got["ok"], e.ok) << velto::records::dump_json(got);
        EXPECT_EQ(got[e.ok ? "value" : "error"], e.value) << velto::records::dump_json(got);
        // A negative count marks a row where the number of echo runs says nothing, so it is left
        // out.
        if (e.runs >= 0) {
            EXPECT_EQ(got["runs"], e.runs) << velto::records::dump_json(got);
        }
    }
}

// write_file as the page's file module sends it, bytes as the raw body and the path and options
// as headers: through the scheme's fetch (past its preflight) and through the script-message
// fallback, both reach the command, which writes the very bytes.
TEST_F(GtkBackendPage, AWriteFilesRawBodyAndHeadersReachTheCommand) {
    velto::test::Xvfb x;
    const AppRun run = run_app("write_file.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("temp")) << describe(run);
    // The page reports the folder it wrote to, because the test reads the files itself once the
    // application has ended.
    const fs::path temp = run.cases.at("temp")["value"].get<std::string>();
    std::string expected(200 * 1024, '\0');
    // The bytes differ from block to block: byte 0 is 0, byte 1 is 31, and byte 256 is 1 because
    // the block number is added. A lost or swapped block of 256 bytes therefore changes the
    // content, which a plain repeating pattern would hide. The page has to use the same formula.
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<char>((i * 31 + (i >> 8)) & 255);
    // The second text is the status of the fetch. "not tried" proves that the fallback row really
    // went by the script message and not by a fetch that happened to work.
    const std::pair<const char*, const char*> cases[] = {{"fetch", "answered 200"},
                                                         {"fallback", "not tried"}};
    for (const auto& [name, fetched] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(run.cases.contains(name)) << describe(run);
        const json& got = run.cases.at(name);
        EXPECT_EQ(got["ok"], true) << velto::records::dump_json(got);
        EXPECT_EQ(got["fetched"], fetched) << velto::records::dump_json(got);
        EXPECT_EQ(got["readBack"], true) << velto::records::dump_json(got);
        std::ifstream in(temp / got["file"].get<std::string>(), std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts of 200 KiB on a
        // failure.
        EXPECT_TRUE(written == expected) << "the file holds " << written.size() << " other bytes";
    }
    ASSERT_TRUE(run.cases.contains("no path header")) << describe(run);
    // Without the header the command never gets a path, and the page sees the usual error for a
    // missing argument.
    EXPECT_EQ(run.cases.at("no path header")["error"],
              "invalid args `path` for command `plugin:fs|write_file`: command "
              "plugin:fs|write_file missing required key path");
}

// Two windows send a call under the same call id, in both orders: each gets the answer to its
// own call, the main window its echo and the second window the refusal its calls get.
TEST_F(GtkBackendPage, ACallIdIsKeptApartByWindow) {
    velto::test::Xvfb x;
    // The second window loads the same page and learns its role from the query.
    const AppRun run = run_app("resend_windows.html", m_home.path(), {},
                               {"--second-window", "resend_windows.html?window=second"});
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    // The two answers differ in both fields, so if one window got the other's, either comparison
    // would show it.
    const json main_answer = {{"ok", true}, {"body", "for main"}};
    const json second_answer = {{"ok", false}, {"body", "Command echo not allowed by ACL"}};
    // The name is the call id that both windows used, and it tells which of them sent first.
    // Answers kept by id alone would mix the two up in at least one order.
    for (const char* id : {"main-first", "second-first"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(run.cases.contains(id)) << describe(run);
        EXPECT_EQ(run.cases.at(id)["main"], main_answer) << describe(run);
        EXPECT_EQ(run.cases.at(id)["second"], second_answer) << describe(run);
    }
}

TEST_F(GtkBackendPage, EventReachesItsListenerUntilUnlisten) {
    velto::test::Xvfb x;
    const AppRun run = run_app("events.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_TRUE(run.cases.contains("events")) << describe(run);
    const json& got = run.cases.at("events");
    // Exactly one tick was heard. The tock below did get through, so the silence comes from the
    // removed listener and not from events that stopped.
    EXPECT_EQ(got["ticks"], json::array({{{"n", 1}}})) << describe(run);
    EXPECT_EQ(got["tocks"], json::array({"after"})) << describe(run);
}

TEST_F(GtkBackendPage, EventsEmittedBeforeAnAnswerReachThePageBeforeIt) {
    velto::test::Xvfb x;
    const AppRun run = run_app("answer_order.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("answer order")) << describe(run);
    const json& got = run.cases.at("answer order");
    // The page lists here the calls whose answer overtook their event, so a single entry is enough
    // to fail.
    EXPECT_EQ(got["late"], json::array()) << "calls whose answer came before their event";
    // 100 events belong to 50 answered calls. The count makes sure that the empty list above does
    // not come from events that never arrived.
    EXPECT_EQ(got["heard"], 100);
    json values = json::array();
    for (int i = 0; i < 50; ++i)
        values.push_back(i);
    EXPECT_EQ(got["values"], values);
}

TEST_F(GtkBackendPage, EventBurstsArriveWholeAndInOrderAcrossAReload) {
    velto::test::Xvfb x;
    const AppRun run = run_app("burst.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("before reload")) << describe(run);
    ASSERT_TRUE(run.cases.contains("after reload")) << describe(run);
    const json& got = run.cases.at("after reload");
    // 1003 numbers in all: 0 to 999, then 0 to 2. Comparing the whole array finds a lost, repeated
    // or misplaced event, and also one left over from the document before the reload.
    json expected = json::array();
    for (int i = 0; i < 1000; ++i)
        expected.push_back(i);
    for (int i = 0; i < 3; ++i)
        expected.push_back(i);
    EXPECT_EQ(got["got"], expected)
        << "nothing of the first document's burst, nothing lost, in order";
    EXPECT_EQ(got["tail"], 1000) << "the event emitted after a burst comes after all of it";
}

TEST_F(GtkBackendPage, EsModulesAndWebCryptoWorkOnTheContentScheme) {
    velto::test::Xvfb x;
    const AppRun run = run_app("modules.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_TRUE(run.cases.contains("modules")) << describe(run);
    const json& got = run.cases.at("modules");
    EXPECT_EQ(got["answer"], 42);
    EXPECT_EQ(got["dynamic"], 42);
    EXPECT_EQ(got["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(got["key"], "AES-GCM");
    // Browsers offer crypto.subtle only in a secure context, so the two results above depend on
    // the content scheme counting as one.
    EXPECT_EQ(got["secure"], true);
    EXPECT_EQ(got["origin"], "app://localhost");
}

TEST_F(GtkBackendPage, ContentSchemeServesTheFolderByTheServingRule) {
    velto::test::Xvfb x;
    const AppRun run = run_app("content.html", m_home.path());
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    const std::string script = "export const base = 41;\n";
    // Shared by three addresses that lead to one file: a query is ignored, %73 is decoded to "s",
    // and a fragment is never sent.
    const json served = {
        {"ok", true}, {"value", {{"status", 200}, {"type", "text/javascript"}, {"text", script}}}};
    struct Case {
        const char* url;
        // Null leaves the failure's wording open, since that text comes from the engine. The
        // addresses with another host or a port must simply not load.
        json expected;  // the fetch's outcome; null: any failure
    };
    const Case cases[] = {
        {"/sub/base.js?v=5", served},
        {"/sub/ba%73e.js", served},
        {"sub/base.js#frag", served},
        // No entry page in this folder, so a missing file has nothing to fall back to.
        {"/no/such/file.js",
         {{"ok", true},
          {"value", {{"status", 404}, {"type", "text/plain"}, {"text", "not found"}}}}},
        {"app://elsewhere/sub/base.js", nullptr},
        {"app://localhost:8080/sub/base.js", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(run.cases.contains(c.url)) << describe(run);
        // A copy, because the case name and the type's parameters are taken out before the
        // comparison.
        json got = run.cases.at(c.url);
        got.erase("case");
        if (c.expected.is_null()) {
            EXPECT_EQ(got["ok"], false) << velto::records::dump_json(got);
        } else {
            if (got.contains("value") && got["value"]["type"].is_string()) {
                std::string type = got["value"]["type"];
                // Keeps the part before the first ";", so "text/javascript; charset=utf-8" is
                // compared as "text/javascript". Without a ";" the whole text stays.
                got["value"]["type"] = type.substr(0, type.find(';'));
            }
            EXPECT_EQ(got, c.expected) << velto::records::dump_json(got);
        }
    }
}

TEST_F(GtkBackendPage, LocalStorageSurvivesARestart) {
    velto::test::Xvfb x;
    // Both runs get the same home and so the same data folder. That shared folder is what the
    // second run's value has to come from.
    const AppRun first = run_app("storage.html?value=one", m_home.path());
    ASSERT_EQ(first.exit_code, 0) << describe(first);
    ASSERT_TRUE(first.cases.contains("storage")) << describe(first);
    // Shows that the profile started empty. Otherwise the value found by the second run could be
    // older than the first.
    EXPECT_TRUE(first.cases.at("storage")["before"].is_null()) << describe(first);

    const AppRun second = run_app("storage.html?value=two", m_home.path());
    ASSERT_EQ(second.exit_code, 0) << describe(second);
    ASSERT_TRUE(second.cases.contains("storage")) << describe(second);
    EXPECT_EQ(second.cases.at("storage")["before"], "kept one") << describe(second);
    // The profile lives in the application's own data folder.
    EXPECT_TRUE(fs::exists(m_home.path() / "XDG_DATA_HOME/com.velto.gtktest")) << describe(second);
}

TEST_F(GtkBackendPage, RemoteContentCannotInvokeAndNavigationStaysHome) {
    velto::test::Xvfb x;
    RemotePages remote;
    std::atomic<int> away_requests{0};
    remote.server.Get("/away.html", [&](const httplib::Request&, httplib::Response& res) {
        ++away_requests;
        res.set_content("<p>away</p>", "text/html");
    });
    const std::string base = remote.start();
    ASSERT_FALSE(base.empty());
    // The port is new in each run, so the page gets the other origin's address through its query.
    const AppRun run = run_app("remote.html?remote=" + base, m_home.path());
    remote.stop();
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);

    ASSERT_TRUE(run.cases.contains("frames")) << describe(run);
    const json& frames = run.cases.at("frames");
    // The count of echo runs is checked apart from the frames' reports: whatever a frame says
    // about its attempt, the command must not have run.
    EXPECT_EQ(frames["echo_calls"], 0) << describe(run);
    EXPECT_EQ(frames["frames"].size(), 1u) << describe(run);
    // Each frame reports a pair: how its fetch went, and how its post to the script-message
    // handler went.
    for (const auto& frame : frames["frames"]) {
        ASSERT_TRUE(frame.is_array() && frame.size() == 2) << describe(run);
        const std::string fetched = frame[0].get<std::string>();
        // Two outcomes are fine, a request that fails before it leaves and one that the access
        // rules answer with a refusal. The engine decides which of them happens.
        EXPECT_TRUE(fetched == "fetch failed" ||
                    fetched == "fetch 400 \"Command echo not allowed by ACL\"")
            << fetched;
        const std::string posted = frame[1].get<std::string>();
        EXPECT_TRUE(posted == "no handler" || posted.rfind("handler refused", 0) == 0) << posted;
    }

    ASSERT_TRUE(run.cases.contains("calls across the stopped navigation")) << describe(run);
    const json& calls = run.cases.at("calls across the stopped navigation");
    EXPECT_EQ(calls["answers"], json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << describe(run);
    // Ten answers and ten runs together show that no call was lost at the stopped navigation and
    // that none was run again by a resend.
    EXPECT_EQ(calls["runs"], 10) << describe(run);

    ASSERT_TRUE(run.cases.contains("navigation")) << describe(run);
    const json& nav = run.cases.at("navigation");
    // Only the beginning is compared, because the page's query with the remote address follows.
    EXPECT_EQ(nav["location"].get<std::string>().rfind("app://localhost/remote.html", 0), 0u)
        << describe(run);
    std::vector<std::string> records = nav["records"].get<std::vector<std::string>>();
    // The order of the records is not part of the promise, so they are sorted. The expected list
    // has to be written in sorted order too: "http:" comes before "https:".
    std::sort(records.begin(), records.end());
    const std::vector<std::string> expected = {
        "frame refused " + base + "/probe.html", "open " + base + "/away.html",
        "open https://example.invalid/blank", "open mailto:someone@example.invalid"};
    EXPECT_EQ(records, expected) << describe(run);
}

// The scheme's policy rules the page without a meta element of its own; frames of another
// origin are refused by the navigation policy even where the policy would let them in.
TEST_F(GtkBackendPage, SchemeSendsThePolicyAndFramesStayInTheOrigin) {
    velto::test::Xvfb x;
    RemotePages remote;
    // Atomic, since the server's threads count while the test's thread reads.
    std::atomic<int> framed_requests{0};
    remote.server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response&) {
        if (req.path == "/framed.html")
            ++framed_requests;
        // Unhandled lets the request go on to the mounted folder, so the handler counts without
        // changing the answer.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    const std::string base = remote.start();
    ASSERT_FALSE(base.empty());
    // frame-src * lets the policy admit any frame, which leaves the navigation policy as the one
    // thing that can refuse it. The hash covers the script's exact text, so a changed space in the
    // page's inline script would stop it from running.
    const AppRun run =
        run_app("policy.html?remote=" + base, m_home.path(), {},
                {"--csp", "default-src 'self'; connect-src 'self' ipc:; frame-src *",
                 "--script-hash", velto::test::script_hash("window.allowed_ran = true;")});
    remote.stop();
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);

    ASSERT_TRUE(run.cases.contains("inline scripts")) << describe(run);
    const json& inline_scripts = run.cases.at("inline scripts");
    EXPECT_EQ(inline_scripts["allowed"], true) << describe(run);
    // The second inline script has no hash in the policy. Its silence proves that the policy was
    // in force at all.
    EXPECT_EQ(inline_scripts["other"], false) << describe(run);

    ASSERT_TRUE(run.cases.contains("frames")) << describe(run);
    const json& frames = run.cases.at("frames");
    EXPECT_EQ(frames["same"], "app://localhost/framed.html") << describe(run);
    // The refused frame stays on its blank start page.
    EXPECT_EQ(frames["away"], "about:blank") << describe(run);
    EXPECT_EQ(frames["origins"], json::array({"app://localhost"})) << describe(run);
    // The request went out: the refusal is the back end's, not a network failure.
    EXPECT_EQ(framed_requests.load(), 1);
}

TEST_F(GtkBackendPage, WindowOperationsDraggingAndNativeDialogs) {
    // On X11 it is the window manager that carries out maximizing and minimizing, so a bare server
    // would leave these requests unanswered.
    velto::test::Xvfb x(/*window_manager=*/true);
    // Each line of the variable answers one file dialog. The first gets the path, and for the next
    // there is no path left, which counts as a cancel and reaches the page as null.
    const AppRun run =
        run_app("window.html", m_home.path(), {"VELTO_TEST_DIALOG_ANSWERS=/tmp/picked.step\n"});
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("initial")) << describe(run);
    const json& initial = run.cases.at("initial");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(initial["size"], (json{{"width", 1200}, {"height", 800}})) << describe(run);
    EXPECT_EQ(initial["maximized"], false);
    EXPECT_EQ(initial["decorated"], false);
    EXPECT_EQ(initial["title"], "Velto");

    ASSERT_TRUE(run.cases.contains("maximized")) << describe(run);
    const json& maximized = run.cases.at("maximized");
    EXPECT_GT(maximized["size"]["width"].get<int>(), 1200) << describe(run);
    // The page must have been told the same size that it reads, so the last resize event may not
    // lag behind the maximize.
    EXPECT_EQ(maximized["last_event"], maximized["size"]) << describe(run);

    ASSERT_TRUE(run.cases.contains("dialogs")) << describe(run);
    const json& dialogs = run.cases.at("dialogs");
    EXPECT_EQ(dialogs["confirmed"], true);
    EXPECT_EQ(dialogs["picked"], "/tmp/picked.step");
    EXPECT_TRUE(dialogs["cancelled"].is_null());
    // The records stand in the order of the calls. The filters spell each letter in both cases
    // because the patterns are matched by case, so "*.[sS][tT][eE][pP]" also finds "PART.STEP".
    const std::vector<std::string> expected_records = {
        "drag main",
        "alert main: hello",
        "confirm main: Sure?",
        "pick_file main: CAD Files(*.[sS][lL][dD][pP][rR][tT] *.[sS][tT][eE][pP]);All Files(*)",
        "save_file main: PDF Files(*.[pP][dD][fF])",
    };
    EXPECT_EQ(dialogs["records"].get<std::vector<std::string>>(), expected_records)
        << describe(run);
    EXPECT_TRUE(run.cases.contains("minimized")) << describe(run);
    EXPECT_TRUE(run.cases.contains("closing")) << describe(run);
}

// A page that reads the state on each resize event, as the title bar does, learns of a
// maximize that leaves the size alone (the window is at its largest already) and of the restore.
TEST_F(GtkBackendPage, AStateChangeWithoutAResizeStillTellsThePage) {
    velto::test::Xvfb x(/*window_manager=*/true);
    const AppRun run = run_app("maximize_state.html", m_home.path(), {}, {"--max-size", "yes"});
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    for (const char* step : {"maximized", "restored"}) {
        ASSERT_TRUE(run.cases.contains(step)) << step << describe(run);
        // The unchanged size proves the premise: had the window grown, an ordinary resize event
        // would have told the page, and the test would show nothing new.
        EXPECT_EQ(run.cases.at(step)["size"], run.cases.at("initial")["size"])
            << step << ": the window should keep its size" << describe(run);
    }
}

// The real file dialog, not the double: the open command raises its window (shown, focused,
// kept above) before the dialog maps as its modal child, and the dialog's answer comes back.
TEST_F(GtkBackendPage, NativeOpenDialogMapsAboveItsRaisedWindowAndAnswers) {
    velto::test::Xvfb x(/*window_manager=*/true);
    const fs::path folder = m_home.path() / "parts";
    fs::create_directories(folder);
    const fs::path pick = folder / "bracket.step";
    // The dialog can select only a file that exists, so one is written first.
    std::ofstream(pick) << "ISO-10303-21;\n";
    const fs::path facts_path = m_home.path() / "dialog-facts.txt";
    // With the test switch off, the real dialog opens, and the two variables name the file to pick
    // and the file for the observed facts. GTK_USE_PORTAL=0 keeps the dialog inside the
    // application, where its window can be examined.
    const AppRun run = run_app(
        "native_dialog.html", m_home.path(),
        {std::string(velto::fw::gtk_test_native_dialog_pick_variable) + "=" + pick.string(),
         std::string(velto::fw::gtk_test_native_dialog_facts_variable) + "=" + facts_path.string(),
         "GTK_USE_PORTAL=0"},
        {}, /*test_switch=*/false);
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("open")) << describe(run);
    EXPECT_EQ(run.cases.at("open"),
              (json{{"case", "open"}, {"ok", true}, {"value", pick.string()}}))
        << describe(run);

    std::map<std::string, std::string> facts;
    std::ifstream in(facts_path);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first space only, so "filters CAD Files;All Files" gives the key "filters"
        // and a value that keeps its spaces. A line without a space becomes a key with an empty
        // value.
        const auto space = line.find(' ');
        // Each fact is written once for each time the dialog appears, so a repeated key means a
        // second appearance.
        ASSERT_FALSE(facts.contains(line.substr(0, space))) << "the dialog mapped twice: " << line;
        facts[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    const std::map<std::string, std::string> expected = {
        {"transient_for", "Velto"},
        {"modal", "yes"},
        {"parent_visible", "yes"},
        {"parent_above", "yes"},
        {"parent_minimized", "no"},
        {"filters", "CAD Files;SolidWorks Files;STEP Files;IGES Files;All Files"},
    };
    EXPECT_EQ(facts, expected) << describe(run);
}

// A multiple pick through the dialog facility: the real file dialog answers every file
// selected in it, in its own order; the test double answers its scripted paths, then a cancel.
TEST_F(GtkBackendPage, FileDialogPicksSeveralFiles) {
    velto::test::Xvfb x(/*window_manager=*/true);
    const fs::path folder = m_home.path() / "parts";
    fs::create_directories(folder);
    // The dialog's filter shows the two STEP files only.
    for (const char* name : {"a.step", "b.txt", "c.step"})
        std::ofstream(folder / name) << "ISO-10303-21;\n";
    const fs::path facts_path = m_home.path() / "dialog-facts.txt";
    // The pick names c.step before a.step, and the expected answer has a.step first. The order
    // thus has to come from the dialog and not from the request.
    const AppRun native = run_app(
        "pick_files.html", m_home.path(),
        {std::string(velto::fw::gtk_test_native_dialog_pick_variable) + "=" +
             (folder / "c.step").string() + "\n" + (folder / "a.step").string(),
         std::string(velto::fw::gtk_test_native_dialog_facts_variable) + "=" + facts_path.string(),
         "GTK_USE_PORTAL=0"},
        {}, /*test_switch=*/false);
    EXPECT_EQ(native.exit_code, 0) << describe(native);
    ASSERT_TRUE(native.cases.contains("pick 0")) << describe(native);
    EXPECT_EQ(native.cases.at("pick 0")["value"],
              json::array({(folder / "a.step").string(), (folder / "c.step").string()}))
        << describe(native);
    std::ifstream facts(facts_path);
    std::string line;
    bool filters_seen = false;
    // Looks for one line only: the other facts are the previous test's matter.
    while (std::getline(facts, line))
        filters_seen = filters_seen || line == "filters STEP Files";
    EXPECT_TRUE(filters_seen) << describe(native);

    // Lines separate the dialogs and tabs separate the files of one pick. The first answer holds
    // two paths, one with a space in it, and the empty second line is a cancel.
    const AppRun doubled = run_app("pick_files.html?picks=2", m_home.path(),
                                   {"VELTO_TEST_DIALOG_ANSWERS=/p/b.step\t/p/a b.step\n\n"});
    EXPECT_EQ(doubled.exit_code, 0) << describe(doubled);
    ASSERT_TRUE(doubled.cases.contains("records")) << describe(doubled);
    EXPECT_EQ(doubled.cases.at("pick 0")["value"], json::array({"/p/b.step", "/p/a b.step"}))
        << describe(doubled);
    // A cancel is null and not an empty list, so the page can tell it from a pick.
    EXPECT_EQ(doubled.cases.at("pick 1")["value"], nullptr) << describe(doubled);
    const std::string record = "pick_files main: STEP Files(*.[sS][tT][eE][pP])";
    // Both dialogs leave a record, since it is written for the question and not for the answer.
    EXPECT_EQ(doubled.cases.at("records")["value"], json::array({record, record}))
        << describe(doubled);
}

// A page's download (a blob link with a file name) asks the save dialog, offering that name,
// and lands where the dialog says; a cancelled dialog saves nothing.
TEST_F(GtkBackendPage, DownloadIsSavedWhereTheSaveDialogSays) {
    velto::test::Xvfb x(/*window_manager=*/true);
    // The folder is separate from the profile, so the count of its files at the end sees only what
    // the downloads wrote.
    const fs::path target = m_home.path() / "exports" / "changes.csv";
    fs::create_directories(target.parent_path());
    // The first dialog answers with the target and the second with an empty line, which cancels
    // it.
    const AppRun run = run_app("download.html?to=" + target.string(), m_home.path(),
                               {"VELTO_TEST_DIALOG_ANSWERS=" + target.string() + "\n\n"});
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    ASSERT_FALSE(run.cases.contains("page error")) << describe(run);
    ASSERT_TRUE(run.cases.contains("download")) << describe(run);
    // Quotes, a comma inside a field and line breaks have to come through byte for byte. The
    // page's own text is checked first, so a wrong file can be told from wrong content in the
    // page.
    const std::string csv =
        "Component,Property,Old,New\n\"'=SUM(A1)\",Material,Steel,\"Alu, 6061\"\n";
    EXPECT_EQ(run.cases.at("download")["text"], csv) << describe(run);
    const auto records = run.cases.at("download")["records"].get<std::vector<std::string>>();
    // The cancelled download asked as well, so there are two records for the one file saved.
    ASSERT_EQ(records.size(), 2u) << describe(run);
    EXPECT_EQ(records[0], "save_download main: changelog_2026-12-15.csv");
    // The page's name is offered without any folder part.
    EXPECT_EQ(records[1].rfind("save_download main: ", 0), 0u) << records[1];
    EXPECT_EQ(records[1].find('/'), std::string::npos) << records[1];
    std::ifstream saved(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), csv);
    // Nothing else was written next to it.
    std::size_t files = 0;
    // is_regular_file counts as 1 or 0. A partial file left over, or the cancelled download under
    // another name, would make the sum 2.
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// The exit code is the main evidence. An answer delivered to a window that is already destroyed
// could end the application by a signal, and run_app would report that as 128 or more.
TEST_F(GtkBackendPage, AnswersForAClosedWindowAreDropped) {
    velto::test::Xvfb x;
    const AppRun run = run_app("close.html", m_home.path(), {}, {"--second-window", "yes"});
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_TRUE(run.cases.contains("closing")) << describe(run);
}

// Gives an empty text for a file that does not exist. The polling loop below relies on this,
// because the file appears only when the first handler runs.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Without the test switch the shell opener hands allowed targets to the desktop's default
// handler through GIO: here a handler entry that records its arguments.
TEST_F(GtkBackendPage, ShellOpenLaunchesTheDesktopHandlerWithoutAShell) {
    velto::test::Xvfb x;
    // The folder has the name that run_app gives to XDG_DATA_HOME, so GIO in the application finds
    // the entry here.
    const fs::path apps = m_home.path() / "XDG_DATA_HOME/applications";
    fs::create_directories(apps);
    fs::create_directories(m_home.path() / "XDG_CONFIG_HOME");
    {
        // The inner block closes both files before the application starts, so it reads them
        // complete.
        std::ofstream entry(apps / "probe.desktop");
        // The entry also claims "file", so a handler for the refused file address does exist. The
        // refusal has to come from the opener's own rule.
        entry << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << VELTO_ARGV_PROBE
              << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/"
                 "file;\n";
        std::ofstream mimeapps(m_home.path() / "XDG_CONFIG_HOME/mimeapps.list");
        mimeapps << "[Default Applications]\nx-scheme-handler/https=probe.desktop\n"
                    "x-scheme-handler/mailto=probe.desktop\nx-scheme-handler/file=probe.desktop\n";
    }
    const fs::path out = m_home.path() / "launched.bin";
    struct Target {
        std::string url;
        bool opens;
    };
    const Target targets[] = {
        {"https://example.invalid/p?q=$(touch pwned)&b=`id`;x|y", true},
        {"mailto:someone@example.invalid", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
    };
    std::string url = "shell.html?";
    for (const auto& t : targets) {
        // Reserved characters are escaped, so "&b=" travels as "%26b%3D" and a target cannot break
        // up the page's query.
        char* escaped = g_uri_escape_string(t.url.c_str(), nullptr, FALSE);
        url += std::string("target=") + escaped + "&";
        g_free(escaped);
    }
    // The application passes its environment on to the handler, which is how the probe learns
    // where to write.
    const AppRun run = run_app(url, m_home.path(), {"VELTO_ARGV_PROBE_OUT=" + out.string()}, {},
                               /*test_switch=*/false);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    std::vector<std::string> expected;
    for (const auto& t : targets) {
        SCOPED_TRACE(t.url);
        ASSERT_TRUE(run.cases.contains(t.url)) << describe(run);
        EXPECT_EQ(run.cases.at(t.url)["ok"], t.opens) << describe(run);
        if (t.opens)
            expected.push_back(t.url);
    }
    // The handlers start on their own; wait until both have written.
    std::vector<std::string> launched;
    // The handlers are not children of this process and cannot be waited for, so their output is
    // polled up to a limit.
    const auto deadline = std::chrono::steady_clock::now() + velto::test::hang_bound();
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = read_all(out);
        // The whole file is read again each time, so the list starts over or it would hold entries
        // twice.
        launched.clear();
        std::size_t start = 0;
        // Counts only arguments whose NUL has arrived. The tail of a write still under way is left
        // for the next round.
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            launched.push_back(text.substr(start, end - start));
        if (launched.size() >= expected.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The two handlers run independently and may write in either order, so both lists are sorted.
    std::sort(launched.begin(), launched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(launched, expected);
    EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
