/*
 * Drives whole framework applications on the headless back end and checks what a page or a holder
 * of an application handle would observe: answers, events, exit codes and files on disk. Most
 * tests hand a builder to RunningApp, call commands as a window with a label and an origin, and
 * compare the reply; a few invoke the back end directly to count or delay answers. The fs tests
 * share a fixture that redirects the user folders before an application is built, so that the path
 * scope falls inside a throw-away folder. Waits for asynchronous answers are bounded, so that a
 * lost answer fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <utility>

#include "framework/command.hpp"
#include "framework/detail/core.hpp"
#include "framework/runtime.hpp"
#include "platform/private_folder.hpp"
#include "support.hpp"
#include "tests/support/test_env.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;
using headless::DialogAnswer;

// When "text" cannot be read as a string, the reader's own error becomes the answer, so a page
// learns what was wrong with its arguments.
Result<json> echo(Call& call) {
    auto text = call.args().read<std::string>("text");
    if (!text)
        return std::move(text).error();
    return json(*text);
}

const Command app_commands[] = {{"echo_text", Runs::task, echo}};

// Gives each test a builder of its own, since running an application uses it up. A test may add a
// set-up step or more commands, but not one of these plugins again: the build refuses a plugin
// that was added twice.
Builder standard_builder() {
    Builder builder;
    builder.plugin(plugins::shell())
        .plugin(plugins::dialog())
        .plugin(plugins::fs())
        .plugin(plugins::http())
        .plugin(plugins::deep_link())
        .commands(app_commands);
    return builder;
}

// One call and its expected outcome. Just one of value and error is compared, chosen by ok; the
// other stays empty in the table.
struct CallCase {
    const char* what;
    const char* command;
    json args;
    const char* window;
    const char* origin;
    bool ok;
    json value;         // when ok
    std::string error;  // when failing
};

// Sends the whole table through one application, so a case must not leave behind state that a
// later one would notice. The expected messages also fix the order of the checks: a plugin command
// that is not granted is refused as such even when its plugin does not exist, while a granted one
// without a handler is "not found".
TEST(FrameworkHeadless, RoutingAccessAndAnswers) {
    test::RunningApp app(standard_builder());
    const char* local = "app://localhost";
    const char* remote = "https://example.com";
    // Window label and origin must both fit: the same echo_text call passes from "main" at the
    // local origin and is refused from "other" or from a remote page. Command names match exactly,
    // so "echo_Text" and "echo_text " are unknown; the second keeps its blank in the message,
    // which therefore shows two spaces before "not found".
    const CallCase cases[] = {
        {"app command", "echo_text", {{"text", "hi"}}, "main", local, true, "hi", ""},
        {"app command, trailing slash origin",
         "echo_text",
         {{"text", "x"}},
         "main",
         "app://localhost/",
         true,
         "x",
         ""},
        {"app command remote",
         "echo_text",
         {{"text", "hi"}},
         "main",
         remote,
         false,
         {},
         "Command echo_text not allowed by ACL"},
        {"app command other window",
         "echo_text",
         {{"text", "hi"}},
         "other",
         local,
         false,
         {},
         "Command echo_text not allowed by ACL"},
        {"unknown app command",
         "echo_Text",
         json::object(),
         "main",
         local,
         false,
         {},
         "Command echo_Text not found"},
        {"unknown app command, blank",
         "echo_text ",
         json::object(),
         "main",
         local,
         false,
         {},
         "Command echo_text  not found"},
        {"app version", "plugin:app|version", json::object(), "main", local, true, "0.1.0", ""},
        {"app name", "plugin:app|name", json::object(), "main", local, true, "Velto", ""},
        {"app identifier", "plugin:app|identifier", json::object(), "main", local, true,
         "com.velto.app", ""},
        {"bundle type", "plugin:app|bundle_type", json::object(), "main", local, true, "MSI", ""},
        {"not granted",
         "plugin:window|set_title",
         {{"value", "x"}},
         "main",
         local,
         false,
         {},
         "Command plugin:window|set_title not allowed by ACL"},
        {"message dialog refused",
         "plugin:dialog|message",
         json::object(),
         "main",
         local,
         false,
         {},
         "Command plugin:dialog|message not allowed by ACL"},
        {"nonexistent plugin",
         "plugin:nothing|at_all",
         json::object(),
         "main",
         local,
         false,
         {},
         "Command plugin:nothing|at_all not allowed by ACL"},
        {"granted from remote",
         "plugin:app|version",
         json::object(),
         "main",
         remote,
         false,
         {},
         "Command plugin:app|version not allowed by ACL"},
        {"granted from other window",
         "plugin:app|version",
         json::object(),
         "second",
         local,
         false,
         {},
         "Command plugin:app|version not allowed by ACL"},
        {"http fetch",
         "plugin:http|fetch",
         {{"clientConfig", {{"url", "https://example.com/x"}, {"method", "GET"}}}},
         "main",
         local,
         false,
         {},
         "url not allowed on the configured scope: https://example.com/x"},
        {"http loopback",
         "plugin:http|fetch",
         {{"clientConfig", {{"url", "http://127.0.0.1:1/"}}}},
         "main",
         local,
         false,
         {},
         "url not allowed on the configured scope: http://127.0.0.1:1/"},
        {"shell refuses other schemes",
         "plugin:shell|open",
         {{"path", "file:///etc/passwd"}},
         "main",
         local,
         false,
         {},
         "opening file:///etc/passwd is not allowed"},
        {"path join",
         "plugin:path|join",
         {{"paths", {"/a", "b", "../c"}}},
         "main",
         local,
         true,
         "/a/c",
         ""},
        {"path basename",
         "plugin:path|basename",
         {{"path", "/a/b.pdf"}, {"ext", ".pdf"}},
         "main",
         local,
         true,
         "b",
         ""},
        {"deep link current", "plugin:deep-link|get_current", json::object(), "main", local, true,
         nullptr, ""},
        {"granted but absent here",
         "plugin:menu|new",
         json::object(),
         "main",
         local,
         false,
         {},
         "Command plugin:menu|new not found"},
    };
    for (const auto& c : cases) {
        auto reply = app.call(c.command, c.args, c.window, c.origin);
        // A fatal check, because the branches below read either the value or the error, and a
        // reply holds just one of them.
        ASSERT_EQ(reply.ok(), c.ok) << c.what << ": " << test::error_text(reply);
        if (c.ok) {
            EXPECT_EQ(test::json_of(reply), c.value) << c.what;
        } else {
            EXPECT_EQ(reply.error().message, c.error) << c.what;
        }
    }
    EXPECT_EQ(app.call("plugin:shell|open", json{{"path", "https://example.com/docs"}}).ok(), true);
    // The list holds one entry although the table above also asked to open a file: address. That
    // shows the refused request never reached the back end.
    EXPECT_EQ(app.backend().opened_externally(),
              std::vector<std::string>{"https://example.com/docs"});
}

// Covers a plain value, a returned error, a standard exception, a thrown value of another type and
// an unknown name, both at once and from tasks where the table has both. Each must produce one
// answer: none would leave the page waiting, and two would answer a call that is already settled.
TEST(FrameworkHeadless, EveryWayAHandlerEndsAnswersOnce) {
    static const Command table[] = {
        {"answers_now", Runs::at_once, [](Call&) -> Result<json> { return json("first"); }},
        {"answers_in_task", Runs::task, [](Call&) -> Result<json> { return json("first"); }},
        {"fails_in_task", Runs::task, [](Call&) -> Result<json> { return fail("no good"); }},
        {"throws_now", Runs::at_once,
         [](Call&) -> Result<json> { throw std::runtime_error("handler bug"); }},
        {"throws_in_task", Runs::task,
         [](Call&) -> Result<json> { throw std::runtime_error("handler bug"); }},
        {"throws_other", Runs::task, [](Call&) -> Result<json> { throw 7; }},
    };
    Builder builder;
    builder.commands(table);
    test::RunningApp app(std::move(builder));
    // The text is the expected error and stays empty for successes, which answer "first". A
    // standard exception adds its what() after "failed: "; the thrown 7 has no text to add, so
    // that message ends at "failed".
    struct Case {
        const char* command;
        bool ok;
        std::string text;
    } cases[] = {
        {"answers_now", true, ""},
        {"answers_in_task", true, ""},
        {"fails_in_task", false, "no good"},
        {"throws_now", false, "command throws_now failed: handler bug"},
        {"throws_in_task", false, "command throws_in_task failed: handler bug"},
        {"throws_other", false, "command throws_other failed"},
        {"unknown_name", false, "Command unknown_name not found"},
    };
    for (const auto& c : cases) {
        std::atomic<int> count{0};
        // Shared with the callback, so the promise still exists if an answer comes after this pass
        // of the loop has ended.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        app.backend().invoke(c.command, json::object(), "main", std::string(content_origin),
                             [promise, &count](Reply reply) {
                                 // Setting a promise twice throws, so the first answer alone
                                 // fulfils it; a further one is merely counted and shows up in the
                                 // check at the end of the pass.
                                 if (count++ == 0)
                                     promise->set_value(std::move(reply));
                             });
        ASSERT_EQ(future.wait_for(velto::test::hang_bound()), std::future_status::ready)
            << c.command;
        auto reply = future.get();
        EXPECT_EQ(reply.ok(), c.ok) << c.command;
        if (c.ok) {
            EXPECT_EQ(test::json_of(reply), "first");
        } else {
            EXPECT_EQ(reply.error().message, c.text) << c.command;
        }
        // A round trip through the loop: any second answer would have arrived by now.
        ASSERT_TRUE(app.call("plugin:app|version").ok());
        EXPECT_EQ(count.load(), 1) << c.command;
    }
}

// A back end's delivery can fail (writing a large answer's text runs out of memory): the page
// must still get an answer, the error, and nothing after it.
TEST(FrameworkHeadless, AnAnswerThatCannotBeDeliveredIsAnsweredWithTheError) {
    static const Command table[] = {
        {"value_now", Runs::at_once, [](Call&) -> Result<json> { return json("value"); }},
        {"value_in_task", Runs::task, [](Call&) -> Result<json> { return json("value"); }},
        {"bytes_in_task", Runs::task,
         [](Call&) -> Result<Payload> {
             return Payload(Bytes{1, 2, 3});
         }},
        {"fails_in_task", Runs::task, [](Call&) -> Result<json> { return fail("no good"); }},
    };
    Builder builder;
    builder.commands(table);
    test::RunningApp app(std::move(builder));
    // first_delivery is thrown from inside the answer callback, in the place where a real back end
    // would fail while handing the answer over. The expected text is built from that exception and
    // not from the handler's result: "fails_in_task" ends with the delivery failure, not with "no
    // good".
    struct Case {
        const char* command;
        std::function<void()> first_delivery;
        std::string text;
    } cases[] = {
        {"value_now", [] { throw std::bad_alloc(); }, "command value_now failed: std::bad_alloc"},
        {"value_in_task", [] { throw std::bad_alloc(); },
         "command value_in_task failed: std::bad_alloc"},
        {"bytes_in_task", [] { throw std::runtime_error("pipe closed"); },
         "command bytes_in_task failed: pipe closed"},
        {"fails_in_task", [] { throw 7; }, "command fails_in_task failed"},
    };
    for (const auto& c : cases) {
        std::mutex mutex;
        std::vector<Reply> delivered;
        auto promise = std::make_shared<std::promise<void>>();
        app.backend().invoke(c.command, json::object(), "main", std::string(content_origin),
                             [&, promise](Reply reply) {
                                 // Answers may arrive on another thread than the test's, which
                                 // reads the same list further down.
                                 std::lock_guard lock(mutex);
                                 delivered.push_back(std::move(reply));
                                 // The reply is stored before the throw, so the failed attempt
                                 // counts too: entry 0 is the handler's own answer, entry 1 the
                                 // error sent in its place. The second delivery succeeds and
                                 // releases the waiting test.
                                 if (delivered.size() == 1)
                                     c.first_delivery();
                                 if (delivered.size() == 2)
                                     promise->set_value();
                             });
        ASSERT_EQ(promise->get_future().wait_for(velto::test::hang_bound()),
                  std::future_status::ready)
            << c.command;
        ASSERT_TRUE(app.call("plugin:app|version").ok());  // any third answer has come by now
        std::lock_guard lock(mutex);
        // Exactly two: fewer would mean that the error never came, more that the framework kept
        // trying after the error had been delivered.
        ASSERT_EQ(delivered.size(), 2u) << c.command;
        EXPECT_EQ(test::error_text(delivered[1]), c.text) << c.command;
    }
}

// The calls name no window, so they go out as the main one, and the window commands must act on
// that window without being told its label. State is read back through further commands, the way a
// page would see it.
TEST(FrameworkHeadless, WindowCommandsActOnTheCallingWindow) {
    test::RunningApp app(standard_builder());
    // Asks the application anew on each use, so that every check sees the state after the latest
    // toggle.
    auto is_maximized = [&] { return test::json_of(app.call("plugin:window|is_maximized")); };
    EXPECT_EQ(is_maximized(), false);
    ASSERT_TRUE(app.call("plugin:window|toggle_maximize").ok());
    EXPECT_EQ(is_maximized(), true);
    ASSERT_TRUE(app.call("plugin:window|toggle_maximize").ok());
    EXPECT_EQ(is_maximized(), false);
    ASSERT_TRUE(app.call("plugin:window|minimize").ok());
    EXPECT_EQ(test::json_of(app.call("plugin:window|is_minimized")), true);
    EXPECT_EQ(test::json_of(app.call("plugin:window|title")), "Velto");
    EXPECT_EQ(test::json_of(app.call("plugin:window|inner_size")),
              (json{{"width", 1200}, {"height", 800}}));
    EXPECT_EQ(test::json_of(app.call("plugin:window|is_decorated")), false);
    EXPECT_EQ(test::json_of(app.call("plugin:window|get_all_windows")), json::array({"main"}));
    EXPECT_TRUE(app.call("plugin:window|start_dragging").ok());
    // The two toggles reached the page as resize events aimed at the window.
    auto events = app.wait_events(2);
    // At least two and not exactly two, because the other window commands above may add events of
    // their own. Just the first one is looked at in detail.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "velto://resize");
    EXPECT_EQ(events[0].target, std::optional<std::string>("main"));

    // The framework-side window object of a worker thread sees the same window.
    auto window = app.handle().window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->maximize().ok());
    EXPECT_EQ(window->is_maximized().value_or(false), true);
    // A label without a window gives an empty result, not an error or a new window.
    EXPECT_FALSE(app.handle().window("other"));
}

// Nothing calls exit here: closing the only window has to end the loop by itself, and join then
// returns 0.
TEST(FrameworkHeadless, ClosingTheLastWindowEndsWithCodeZero) {
    test::RunningApp app(standard_builder());
    ASSERT_TRUE(app.call("plugin:window|close").ok());
    EXPECT_EQ(app.join(), 0);
    // After the loop a call still gets exactly one answer.
    auto reply = app.call("plugin:app|version");
    // The command is granted and exists, so the message tells a call that met an ended loop apart
    // from a refused or unknown one.
    EXPECT_EQ(test::error_text(reply), "Command plugin:app|version ended without an answer");
}

// A managed state that holds a handle of its application, as the application's own do.
struct HandleHolder {
    // The application owns the state and the state points back at the application. If a handle
    // kept its application alive, neither could ever be released.
    AppHandle app;
};

// Watches two states through weak pointers: one managed while the application runs, which must go
// when it finishes, and one managed through a handle after the end, which must not be kept at all.
TEST(FrameworkHeadless, StatesHoldingHandlesGoWithTheApplicationEvenWhenManagedLate) {
    test::RunningApp app(standard_builder());
    // The pointer is moved into manage below, so the test keeps no strong reference and the weak
    // pointer reports what the application alone holds. Copying it instead would make the expiry
    // checks fail.
    auto during = std::make_shared<HandleHolder>(HandleHolder{app.handle()});
    std::weak_ptr<HandleHolder> managed_during = during;
    app.handle().manage(std::move(during));
    EXPECT_TRUE(app.handle().try_state<HandleHolder>());
    app.finish();
    EXPECT_TRUE(managed_during.expired());

    // A handle that outlives its application stays safe, and what it manages then is let go at
    // once: a state holding a handle keeps nothing alive.
    const AppHandle survivor = app.handle();
    // This state holds a handle of the application that has already ended. If it were stored,
    // nothing would be left to release it.
    auto late = std::make_shared<HandleHolder>(HandleHolder{survivor});
    std::weak_ptr<HandleHolder> managed_late = late;
    survivor.manage(std::move(late));
    EXPECT_TRUE(managed_late.expired());
    EXPECT_FALSE(survivor.try_state<HandleHolder>());
    // There is no result to compare: emitting after the end has to return without a crash or a
    // wait.
    survivor.emit("after-the-end", nullptr);
}

TEST(FrameworkHeadless, AWindowOfAnEndedLoopAnswersInsteadOfWaiting) {
    test::RunningApp app(standard_builder());
    // Taken while the loop still runs, because a lookup after the end finds no window, as the last
    // check of this test shows.
    auto window = app.handle().window("main");
    ASSERT_TRUE(window);
    app.finish();
    // From a task, as a late user would ask; the loop's thread has ended, so a new thread may
    // carry its id.
    auto promise = std::make_shared<std::promise<std::pair<std::string, bool>>>();
    auto answered = promise->get_future();
    // The task owns copies of the window and the handle and shares the promise, so it depends on
    // no local of the test, even if the wait below gives up first.
    spawn([promise, window = *window, survivor = app.handle()] {
        auto maximized = window.maximize();
        promise->set_value(
            {maximized ? "<ok>" : maximized.error().message, survivor.window("main").has_value()});
    });
    // If maximize waited for a loop that no longer turns, it would wait for ever; the bound turns
    // that into a failed test.
    ASSERT_EQ(answered.wait_for(velto::test::hang_bound()), std::future_status::ready);
    auto [text, found] = answered.get();
    EXPECT_EQ(text, "the application's event loop has ended");
    EXPECT_FALSE(found);
}

// The code given to exit comes back unchanged from the run: 3 in, 3 out. The request is made
// through a handle and not by a page.
TEST(FrameworkHeadless, ExitCarriesItsCode) {
    test::RunningApp app(standard_builder());
    app.handle().exit(3);
    EXPECT_EQ(app.join(), 3);
}

// Set-up runs once, when the main window already exists, and events emitted during it must not be
// lost. The third event comes from a task started after the first two were emitted, which is why
// the order of all three can be checked.
TEST(FrameworkHeadless, SetupRunsOnceAfterTheWindowAndItsEventsFollow) {
    std::atomic<int> runs{0};
    std::vector<std::string> windows_at_setup;
    auto builder = standard_builder();
    // Captures the locals by reference. They are declared before the application, so they outlive
    // it and the set-up step that writes to them.
    builder.setup([&](const AppHandle& app) -> Result<void> {
        ++runs;
        windows_at_setup = core_of(app)->backend().window_labels();
        app.emit("startup-args", json::array({"velto", "--flag"}));
        app.emit("deep-link-received", "velto://auth/callback");
        spawn([app] { app.emit("check-updates-on-startup", nullptr); });
        return {};
    });
    test::RunningApp app(std::move(builder));
    auto events = app.wait_events(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "startup-args");
    EXPECT_EQ(events[0].payload, json::array({"velto", "--flag"}));
    EXPECT_EQ(events[1].name, "deep-link-received");
    EXPECT_EQ(events[2].name, "check-updates-on-startup");
    // Event ids grow in the order of emission.
    EXPECT_LT(events[0].id, events[1].id);
    // An event emitted on the application handle is aimed at no particular window, unlike the
    // resize events, which carry the label "main".
    EXPECT_FALSE(events[0].target);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(windows_at_setup, std::vector<std::string>{"main"});
}

// Builds the application by hand, because the test needs a back end with its own event callback.
// The callback notes each name and whether set-up was still emitting at that moment; a delivery
// inside emit would run page-facing code in the middle of the emitter's work.
TEST(FrameworkHeadless, EventsKeepTheirOrderAndNeverReenterTheEmitter) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> inside_setup{false};
    std::atomic<bool> reentered{false};
    // The callback locks the list because it may run on the loop's thread while the test's own
    // thread reads the names later.
    auto backend = headless::HeadlessBackend::create({.on_event = [&](const Event& event) {
        if (inside_setup)
            reentered = true;
        std::lock_guard lock(mutex);
        seen.push_back(event.name);
    }});
    auto builder = standard_builder();
    builder.setup([&](const AppHandle& app) -> Result<void> {
        inside_setup = true;
        // The flag stays raised during all fifty emissions, so a single delivery made from within
        // emit is enough to set reentered.
        for (int i = 0; i < 50; ++i)
            app.emit("e" + std::to_string(i), i);
        inside_setup = false;
        return {};
    });
    auto built = builder.build(test::test_context(), backend.backend());
    ASSERT_TRUE(built);
    std::thread loop([&] { built->run(); });
    // Commands are sent only once the loop runs; without this wait the first call could race with
    // the start of the thread above.
    ASSERT_TRUE(backend.wait_until_running(velto::test::hang_bound()));
    // A call round trip after set-up: the queue before it has been delivered.
    ASSERT_TRUE(backend.invoke_wait("plugin:app|version", json::object()).ok());
    // Emitting from a worker while events are still queued from the UI thread keeps order.
    ASSERT_TRUE(
        backend.invoke_wait("plugin:event|emit", json{{"event", "from-page"}, {"payload", 1}})
            .ok());
    ASSERT_TRUE(backend.invoke_wait("plugin:app|version", json::object()).ok());
    backend.exit(0);
    loop.join();
    EXPECT_FALSE(reentered.load());
    std::lock_guard lock(mutex);
    // Fifty events from set-up and one from the page make 51, so "from-page" must sit at index 50,
    // behind e0 to e49.
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], "e" + std::to_string(i));
    EXPECT_EQ(seen[50], "from-page");
}

// The error returned by set-up is not thrown out of the run; it ends the application, and join
// returns 101.
TEST(FrameworkHeadless, AFailingSetupEndsWith101) {
    auto builder = standard_builder();
    builder.setup([](const AppHandle&) -> Result<void> { return fail("no state"); });
    test::RunningApp app(std::move(builder));
    EXPECT_EQ(app.join(), 101);
}

// The mistake comes back as an error of build, before any loop starts, and names the plugin
// concerned.
TEST(FrameworkHeadless, DuplicatePluginsAreRefused) {
    Builder builder;
    builder.plugin(plugins::fs()).plugin(plugins::fs());
    auto built = builder.build(test::test_context(), headless::HeadlessBackend::create().backend());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "plugin fs was added twice");
}

// Lays out the two sides of the path scope for the fs tests: a private temp folder that a page may
// use, and a desktop folder that it may not use until a dialog has picked a file there. The
// desktop starts with a small "manual.pdf".
class FrameworkHeadlessFs : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: the private temp folder is looked up from the environment and would
        // otherwise lie in the real user's folders.
        test::redirect_user_folders(m_dir.path());
        auto temp = platform::private_temp_dir();
        // A fatal failure here makes the test framework skip the test body, so no test runs with
        // an empty temp path.
        ASSERT_TRUE(temp) << temp.error().message;
        m_temp = *temp;
        stdfs::create_directories(desktop());
        std::ofstream(desktop() / "manual.pdf", std::ios::binary) << "%PDF-1.7 body";
    }
    stdfs::path desktop() const { return m_dir.path() / "desktop"; }
    // $TEMP: the private folder inside TMPDIR.
    stdfs::path temp() const { return m_temp; }
    // Reads in binary, so contents compare byte for byte. A file that cannot be opened reads as an
    // empty string, so checking for empty text would not tell the two apart.
    static std::string read(const stdfs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    test::TempDir m_dir;
    stdfs::path m_temp;
};

// The baseDir value that a page sends for the temp folder; a relative path given with it is
// resolved against that folder.
constexpr int base_temp = 12;

// Follows one desktop file from refused to writable. The same write_text_file call is made before
// and after a save dialog returns the path, so the pick is the one thing that can have changed the
// outcome.
TEST_F(FrameworkHeadlessFs, WriteIntoTempAndDesktopOnlyAfterAPick) {
    test::RunningApp app(standard_builder());
    const std::string on_desktop = (desktop() / "out.txt").string();

    // Into the temp folder, by base directory and by absolute path.
    auto by_base = app.call(
        "plugin:fs|write_text_file",
        json{{"path", "signals.txt"}, {"data", "cancel"}, {"options", {{"baseDir", base_temp}}}});
    ASSERT_TRUE(by_base.ok()) << test::error_text(by_base);
    EXPECT_EQ(read(temp() / "signals.txt"), "cancel");
    ASSERT_TRUE(app.call("plugin:fs|write_text_file",
                         json{{"path", (temp() / "b.txt").string()}, {"data", "b"}})
                    .ok());
    EXPECT_EQ(read(temp() / "b.txt"), "b");

    // ".." out of the temp folder and the desktop itself are refused.
    const std::string escape = (temp() / "../desktop/out.txt").string();
    // The message repeats the path as the page gave it, with the ".." still in it, although the
    // decision depends on where the path really leads.
    EXPECT_EQ(test::error_text(
                  app.call("plugin:fs|write_text_file", json{{"path", escape}, {"data", "x"}})),
              "forbidden path: " + escape);
    EXPECT_EQ(test::error_text(
                  app.call("plugin:fs|write_text_file", json{{"path", on_desktop}, {"data", "x"}})),
              "forbidden path: " + on_desktop);
    // A refusal must come before the file is opened for writing; otherwise an empty file would be
    // left on the desktop.
    EXPECT_FALSE(stdfs::exists(on_desktop));

    // A save dialog picks the desktop file: now it can be written, for the rest of the run.
    app.backend().script_dialog(DialogAnswer::save_path(on_desktop));
    // The answer is scripted before this call because no user is there to give one while the
    // dialog is open.
    auto picked = app.call("plugin:dialog|save", json{{"defaultPath", on_desktop}});
    ASSERT_EQ(test::json_of(picked), on_desktop);
    auto written =
        app.call("plugin:fs|write_text_file", json{{"path", on_desktop}, {"data", "saved"}});
    ASSERT_TRUE(written.ok()) << test::error_text(written);
    EXPECT_EQ(read(on_desktop), "saved");
}

// Reading goes the same way as writing: the file is forbidden until an open dialog returns it. A
// cancelled dialog comes first and must answer null, not an error.
TEST_F(FrameworkHeadlessFs, ReadAPickedFileAsBytes) {
    test::RunningApp app(standard_builder());
    const std::string pdf = (desktop() / "manual.pdf").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|read_file", json{{"path", pdf}})),
              "forbidden path: " + pdf);

    app.backend().script_dialog(DialogAnswer::cancel());
    EXPECT_EQ(test::json_of(app.call("plugin:dialog|open", json{{"multiple", false}})), nullptr);
    app.backend().script_dialog(DialogAnswer::file(pdf));
    auto picked = app.call(
        "plugin:dialog|open",
        json{{"multiple", false}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}});
    ASSERT_EQ(test::json_of(picked), pdf);

    auto bytes = app.call("plugin:fs|read_file", json{{"path", pdf}});
    ASSERT_TRUE(bytes.ok()) << test::error_text(bytes);
    // The contents arrive as raw bytes and not as JSON, so the check on the held type comes before
    // std::get, which throws on a mismatch.
    ASSERT_TRUE(std::holds_alternative<Bytes>(*bytes));
    const Bytes& got = std::get<Bytes>(*bytes);
    EXPECT_EQ(std::string(got.begin(), got.end()), "%PDF-1.7 body");

    auto requests = app.backend().dialog_requests();
    // The cancelled dialog is recorded as well, so the request that picked the file is the second
    // one. Its parent is the label of the window that made the call.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, DialogAnswer::Kind::file);
    EXPECT_EQ(requests[1].parent, std::optional<std::string>("main"));
}

// Takes a writing handle and a line reader through their whole lives. Both are known to the page
// just by a number, so the test also checks what happens to a number whose resource has gone or is
// of the wrong kind.
TEST_F(FrameworkHeadlessFs, FileHandlesWriteTruncateReadLinesAndClose) {
    test::RunningApp app(standard_builder());
    const std::string out = (temp() / "handle.txt").string();
    auto rid = app.call("plugin:fs|create", json{{"path", out}});
    ASSERT_TRUE(rid.ok()) << test::error_text(rid);
    const json id = test::json_of(rid);
    // The numbers are the bytes of "ab\ncd", and the answer is the count written, 5. Cutting the
    // file to 4 bytes then drops the "d" and leaves "ab\nc".
    EXPECT_EQ(test::json_of(
                  app.call("plugin:fs|write", json{{"rid", id}, {"data", {97, 98, 10, 99, 100}}})),
              5);
    ASSERT_TRUE(app.call("plugin:fs|ftruncate", json{{"rid", id}, {"len", 4}}).ok());
    ASSERT_TRUE(app.call("plugin:resources|close", json{{"rid", id}}).ok());
    EXPECT_EQ(read(out), "ab\nc");
    // A closed number must stay invalid for writing and for a second close alike; it must not
    // reach some other open file.
    EXPECT_EQ(test::error_text(app.call("plugin:fs|write", json{{"rid", id}, {"data", {1}}})),
              "resource id " + std::to_string(id.get<int>()) + " is invalid");
    EXPECT_EQ(test::error_text(app.call("plugin:resources|close", json{{"rid", id}})),
              "resource id " + std::to_string(id.get<int>()) + " is invalid");

    // Covers both line endings and a last line without one: "\r\n" and "\n" are stripped, and
    // "third" still counts as a line.
    std::ofstream(temp() / "lines.txt", std::ios::binary) << "first\r\nsecond\nthird";
    auto reader =
        app.call("plugin:fs|read_text_file_lines", json{{"path", (temp() / "lines.txt").string()}});
    ASSERT_TRUE(reader.ok()) << test::error_text(reader);
    const json lines_id = test::json_of(reader);
    // A line reader is not a writer.
    EXPECT_FALSE(app.call("plugin:fs|write", json{{"rid", lines_id}, {"data", {1}}}).ok());
    std::vector<json> lines;
    // Three reads give the three lines and the fourth gives null for the end. Reaching the end
    // also closes the reader, so the fifth read below is an error and not another null.
    for (int i = 0; i < 4; ++i) {
        lines.push_back(test::json_of(
            app.call("plugin:fs|read_text_file_lines_next", json{{"rid", lines_id}})));
    }
    EXPECT_EQ(lines, (std::vector<json>{"first", "second", "third", nullptr}));
    EXPECT_FALSE(app.call("plugin:fs|read_text_file_lines_next", json{{"rid", lines_id}}).ok())
        << "closed at the end";

    const std::string outside = (desktop() / "handle.txt").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|create", json{{"path", outside}})),
              "forbidden path: " + outside);
}

// The link's own path lies inside the allowed folder, so comparing path texts would let it
// through. The refusal shows that the place it leads to counts, while the message names the link
// that was asked for.
TEST_F(FrameworkHeadlessFs, SymlinkOutOfTempIsRefused) {
    stdfs::create_symlink(desktop() / "manual.pdf", temp() / "link.pdf");
    test::RunningApp app(standard_builder());
    const std::string link = (temp() / "link.pdf").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|read_file", json{{"path", link}})),
              "forbidden path: " + link);
}

// Everything below a folder: files with their bytes, folders and links with their targets.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    // The iterator does not enter linked folders by default, so a link cannot pull in files from
    // elsewhere or send it round in circles.
    for (const auto& item : stdfs::recursive_directory_iterator(root)) {
        const std::string key = item.path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a plain folder, and a changed target would go unnoticed.
        if (item.is_symlink())
            out[key] = "-> " + stdfs::read_symlink(item.path()).string();
        else if (item.is_directory())
            out[key] = "<dir>";
        else {
            std::ifstream in(item.path(), std::ios::binary);
            out[key] =
                std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

// Every granted fs command that takes a path, with the path under test inside the scope,
// outside it, as a link in the scope to a file outside, and as a link in the scope that leads
// nowhere (outside). Nothing outside may change in any case; remove and rename act on a link
// itself.
TEST_F(FrameworkHeadlessFs, EveryPathCommandKeepsToTheScope) {
    // What lies at the path under test before the call: a file holding "data", a folder with one
    // child, or nothing, for commands that create the path.
    enum class Target { file, folder, absent };
    // A plain enum, because its values index both the ok array and the list of names. Their order
    // must match the four flags in each row of the table.
    enum Where { inside, outside, link, dangling };
    struct Case {
        const char* command;
        Target target;
        // Receives the path under test and the case's own temp folder, which commands with two
        // paths use for the other one. That second path stays inside the scope, so a refusal can
        // come only from the path under test.
        std::function<json(const std::string& path, const stdfs::path& temp)> args;
        std::array<bool, 4> ok;  // by Where
        // Checks the effect of the successful call inside the scope.
        std::function<void(const stdfs::path& path, const stdfs::path& temp, const Reply&)> effect;
    };
    // Makes the argument builder for commands that need just one path. The key is captured by
    // value, since the returned function outlives this call.
    auto one = [](const char* key) {
        return [key](const std::string& path, const stdfs::path&) { return json{{key, path}}; };
    };
    // Use it on a successful reply with bytes only; std::get throws on anything else.
    const auto bytes_of = [](const Reply& reply) {
        const Bytes& got = std::get<Bytes>(*reply);
        return std::string(got.begin(), got.end());
    };
    // The flags read inside, outside, link, dangling. Most commands follow a link and so allow the
    // inside path alone. Remove and rename accept links too, as they act on the link and not on
    // what it leads to. "exists" also succeeds on a dangling link; the value it gives there is not
    // checked.
    const Case cases[] = {
        {"read_file",
         Target::file,
         one("path"),
         {true, false, false, false},
         [&](const stdfs::path&, const stdfs::path&, const Reply& r) {
             EXPECT_EQ(bytes_of(r), "data");
         }},
        {"read_text_file",
         Target::file,
         one("path"),
         {true, false, false, false},
         [&](const stdfs::path&, const stdfs::path&, const Reply& r) {
             EXPECT_EQ(bytes_of(r), "data");
         }},
        {"write_text_file",
         Target::absent,
         [](const std::string& p, const stdfs::path&) {
             return json{{"path", p}, {"data", "new"}};
         },
         {true, false, false, false},
         [&](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_EQ(read(p), "new");
         }},
        {"write_file",
         Target::file,
         [](const std::string& p, const stdfs::path&) {
             // The bytes spell "new", which must replace the old "data" completely.
             return json{{"path", p}, {"data", {110, 101, 119}}};
         },
         {true, false, false, false},
         [&](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_EQ(read(p), "new");
         }},
        {"exists",
         Target::file,
         one("path"),
         {true, false, false, true},
         [](const stdfs::path&, const stdfs::path&, const Reply& r) {
             EXPECT_EQ(test::json_of(r), true);
         }},
        {"mkdir",
         Target::absent,
         one("path"),
         {true, false, false, false},
         [](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_TRUE(stdfs::is_directory(p));
         }},
        {"read_dir",
         Target::folder,
         one("path"),
         {true, false, false, false},
         [](const stdfs::path&, const stdfs::path&, const Reply& r) {
             EXPECT_EQ(test::json_of(r), json::array({{{"name", "child.txt"},
                                                       {"isDirectory", false},
                                                       {"isFile", true},
                                                       {"isSymlink", false}}}));
         }},
        {"remove",
         Target::file,
         one("path"),
         {true, false, true, true},
         [](const stdfs::path& p, const stdfs::path&, const Reply&) {
             // symlink_status looks at the name itself. A plain exists would follow a link and
             // report a dangling one as gone while it was still there.
             EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(p)));
         }},
        {"remove",
         Target::folder,
         [](const std::string& p, const stdfs::path&) {
             // The folder has a child, so removing it needs the recursive option. On a link the
             // same option must not empty the folder behind it, which the snapshot comparison
             // would reveal.
             return json{{"path", p}, {"options", {{"recursive", true}}}};
         },
         {true, false, true, true},
         [](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(p)));
         }},
        {"rename",
         Target::file,
         [](const std::string& p, const stdfs::path& t) {
             return json{{"oldPath", p}, {"newPath", (t / "renamed").string()}};
         },
         {true, false, true, true},
         [&](const stdfs::path& p, const stdfs::path& t, const Reply&) {
             EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(p)));
             EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(t / "renamed")));
         }},
        {"rename",
         Target::absent,  // the path under test is the new name
         [](const std::string& p, const stdfs::path& t) {
             // The source is written when the arguments are built, inside the temp folder, so it
             // does not disturb the snapshot of the desktop taken before.
             std::ofstream(t / "source.txt") << "moved";
             return json{{"oldPath", (t / "source.txt").string()}, {"newPath", p}};
         },
         {true, false, true, true},
         [&](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_EQ(read(p), "moved");
         }},
        {"copy_file",
         Target::file,
         [](const std::string& p, const stdfs::path& t) {
             return json{{"fromPath", p}, {"toPath", (t / "copy").string()}};
         },
         {true, false, false, false},
         [&](const stdfs::path&, const stdfs::path& t, const Reply&) {
             EXPECT_EQ(read(t / "copy"), "data");
         }},
        {"copy_file",
         Target::absent,  // the path under test is the destination
         [](const std::string& p, const stdfs::path& t) {
             // Here a link is refused, unlike in the rename row above: copying would write through
             // the link into the file outside, while rename just replaces the link.
             std::ofstream(t / "source.txt") << "copied";
             return json{{"fromPath", (t / "source.txt").string()}, {"toPath", p}};
         },
         {true, false, false, false},
         [&](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_EQ(read(p), "copied");
         }},
        {"truncate",
         Target::file,
         [](const std::string& p, const stdfs::path&) {
             // Keeps the first 2 of the 4 bytes, so "data" becomes "da".
             return json{{"path", p}, {"len", 2}};
         },
         {true, false, false, false},
         [&](const stdfs::path& p, const stdfs::path&, const Reply&) { EXPECT_EQ(read(p), "da"); }},
        {"create",
         Target::absent,
         one("path"),
         {true, false, false, false},
         [](const stdfs::path& p, const stdfs::path&, const Reply&) {
             EXPECT_TRUE(stdfs::is_regular_file(p));
         }},
        {"read_text_file_lines",
         Target::file,
         one("path"),
         {true, false, false, false},
         [](const stdfs::path&, const stdfs::path&, const Reply& r) {
             EXPECT_TRUE(test::json_of(r).is_number());
         }},
    };
    const char* where_names[] = {"inside", "outside", "link", "dangling link"};
    int n = 0;
    for (const auto& c : cases) {
        for (int where : {inside, outside, link, dangling}) {
            // Numbers the combinations and names their folders: the fifth pass, the second row's
            // inside case, works in "case-5" under both temp and desktop. No combination sees
            // another's leftovers.
            ++n;
            SCOPED_TRACE(std::string(c.command) + " #" + std::to_string(n) + ", " +
                         where_names[where]);
            const stdfs::path temp_folder = temp() / ("case-" + std::to_string(n));
            const stdfs::path outside_folder = desktop() / ("case-" + std::to_string(n));
            stdfs::create_directories(temp_folder);
            stdfs::create_directories(outside_folder);
            // The three other placements have their target on the desktop. The dangling link does
            // not use it; it points at a name beside it that is never created beforehand.
            const stdfs::path real_target =
                (where == inside ? temp_folder : outside_folder) / "target";
            if (c.target == Target::file)
                std::ofstream(real_target) << "data";
            if (c.target == Target::folder) {
                stdfs::create_directory(real_target);
                std::ofstream(real_target / "child.txt") << "child";
            }
            stdfs::path given = real_target;
            if (where == link) {
                // Commands that create a path start without a file. For the link case one is made
                // all the same, so that the link leads to something real and differs from a
                // dangling one.
                if (c.target == Target::absent)
                    std::ofstream(real_target) << "data";
                given = temp_folder / "link";
                stdfs::create_symlink(real_target, given);
            } else if (where == dangling) {
                given = temp_folder / "dangling";
                stdfs::create_symlink(outside_folder / "missing", given);
            }
            // Taken after the target and links are laid out and before the call, so a later
            // difference comes from the command itself.
            const auto before = snapshot(desktop());
            test::RunningApp app(standard_builder());
            const Reply reply = app.call(std::string("plugin:fs|") + c.command,
                                         c.args(given.string(), temp_folder));
            EXPECT_EQ(reply.ok(), c.ok[where]) << test::error_text(reply);
            // A refused dangling link is left out, because this test does not fix the wording of
            // that error; that the call fails is still checked above.
            if (!c.ok[where] && where != dangling) {
                EXPECT_EQ(test::error_text(reply).rfind("forbidden path: ", 0), 0u)
                    << test::error_text(reply);
            }
            // The effect functions describe the ordinary case. Through a link, a successful
            // command acts on the link, which the check below covers.
            if (reply.ok() && where == inside)
                c.effect(given, temp_folder, reply);
            // Rename counts here only when the path under test is the old name. As the new name,
            // the link is replaced by the moved file, so something must still be found under it.
            const bool on_the_link =
                c.command == std::string("remove") ||
                (c.command == std::string("rename") && c.target == Target::file);
            if (reply.ok() && (where == link || where == dangling) && on_the_link) {
                EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(given)))
                    << "the link itself moved or went";
            }
            // Checked after successes and refusals alike: a command that reports an error could
            // still have changed something first, and one that removed a link could have removed
            // its target too.
            EXPECT_EQ(snapshot(desktop()), before) << "nothing outside the scope changes";
        }
    }
}

// An exclusive create makes a new private file and never follows or reuses a name.
TEST_F(FrameworkHeadlessFs, ExclusiveCreateIsNewPrivateAndNoFollow) {
    test::RunningApp app(standard_builder());
    // Writes with createNew set, which asks for a file that does not exist yet under that name.
    const auto create_new = [&](const stdfs::path& path) {
        return app.call(
            "plugin:fs|write_text_file",
            json{{"path", path.string()}, {"data", "signal"}, {"options", {{"createNew", true}}}});
    };
    const stdfs::path fresh = temp() / "cancel.signal";
    auto made = create_new(fresh);
    ASSERT_TRUE(made.ok()) << test::error_text(made);
    EXPECT_EQ(read(fresh), "signal");
    // The mask leaves just the permission bits. Reading and writing for the owner and nothing for
    // anyone else, 0600 in octal, keeps other users of the machine out.
    EXPECT_EQ(stdfs::status(fresh).permissions() & stdfs::perms::all,
              stdfs::perms::owner_read | stdfs::perms::owner_write);

    std::ofstream(temp() / "taken.signal") << "kept";
    // The clash is an error and the old text stays: the call may neither empty the file nor write
    // over it.
    EXPECT_EQ(test::error_text(create_new(temp() / "taken.signal")),
              "failed to create file " + (temp() / "taken.signal").string() + ": it exists");
    EXPECT_EQ(read(temp() / "taken.signal"), "kept");

    // A link planted under the name: nothing is created through it, here or outside.
    stdfs::create_symlink(temp() / "elsewhere.txt", temp() / "planted.signal");
    // One link leads to a free name inside the scope and one outside it. The first shows that the
    // refusal does not depend on the scope: any link under the name counts as taken.
    stdfs::create_symlink(desktop() / "outside.txt", temp() / "planted-out.signal");
    EXPECT_FALSE(create_new(temp() / "planted.signal").ok());
    EXPECT_FALSE(create_new(temp() / "planted-out.signal").ok());
    EXPECT_FALSE(stdfs::exists(temp() / "elsewhere.txt"));
    EXPECT_FALSE(stdfs::exists(desktop() / "outside.txt"));
}

TEST(FrameworkHeadless, ALongCommandDoesNotHoldUpOthers) {
    // Declared before the application, so it outlives the tasks that wait on it.
    Signal release;
    // The handlers capture nothing, so they reach the signal through this pointer. The table is
    // initialised once, while the pointer is set anew on each run of the test and never keeps the
    // signal of an earlier one.
    static Signal* gate = nullptr;
    gate = &release;
    static const Command slow[] = {{"slow_call", Runs::task,
                                    [](Call&) -> Result<json> {
                                        gate->wait();
                                        return json("slow");
                                    }},
                                   {"echo_text", Runs::task, echo}};
    Builder builder;
    builder.commands(slow);
    test::RunningApp app(std::move(builder));
    std::vector<std::future<Reply>> slow_calls;
    // invoke does not wait for the answer, so all sixteen calls are under way before the quick one
    // is sent. A fixed pool of up to sixteen threads with no way to grow would be used up here,
    // and the quick call would hang.
    for (int i = 0; i < 16; ++i) {
        auto promise = std::make_shared<std::promise<Reply>>();
        slow_calls.push_back(promise->get_future());
        app.backend().invoke("slow_call", json::object(), "main", std::string(content_origin),
                             [promise](Reply reply) { promise->set_value(std::move(reply)); });
    }
    // Sixteen blocked tasks; a quick one still answers.
    EXPECT_EQ(test::json_of(app.call("echo_text", json{{"text", "quick"}})), "quick");
    // A single notify has to free all sixteen waiting handlers; the loop below then collects an
    // answer from each.
    release.notify();
    for (auto& call : slow_calls) {
        ASSERT_EQ(call.wait_for(velto::test::hang_bound()), std::future_status::ready);
        EXPECT_EQ(test::json_of(call.get()), "slow");
    }
}

}  // namespace
}  // namespace velto::fw
