#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <fstream>
#include <iterator>

#include "framework/command.hpp"
#include "framework/runtime.hpp"
#include "support.hpp"
#include "tests/support/test_env.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;
using headless::DialogAnswer;

Result<json> echo(Call& call) {
    auto text = call.args().text("text");
    if (!text) return std::move(text).error();
    return json(*text);
}

const Command app_commands[] = {{"echo_text", Runs::task, echo}};

// The application's command handler as the shell writes it: a table, not-found otherwise.
bool dispatch(Invocation&& invocation) {
    for (const auto& command : app_commands) {
        if (command.name == invocation.command()) {
            run_command(command, std::move(invocation));
            return true;
        }
    }
    return false;
}

Builder standard_builder() {
    Builder builder;
    builder.plugin(plugins::shell())
        .plugin(plugins::dialog())
        .plugin(plugins::fs())
        .plugin(plugins::http())
        .plugin(plugins::deep_link())
        .invoke_handler(dispatch);
    return builder;
}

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

TEST(FrameworkHeadless, RoutingAccessAndAnswers) {
    test::RunningApp app(standard_builder());
    const char* local = "app://localhost";
    const char* remote = "https://example.com";
    const CallCase cases[] = {
        {"app command", "echo_text", {{"text", "hi"}}, "main", local, true, "hi", ""},
        {"app command, trailing slash origin", "echo_text", {{"text", "x"}}, "main", "app://localhost/", true, "x", ""},
        {"app command remote", "echo_text", {{"text", "hi"}}, "main", remote, false, {},
         "Command echo_text not allowed by ACL"},
        {"app command other window", "echo_text", {{"text", "hi"}}, "other", local, false, {},
         "Command echo_text not allowed by ACL"},
        {"unknown app command", "echo_Text", json::object(), "main", local, false, {},
         "Command echo_Text not found"},
        {"unknown app command, blank", "echo_text ", json::object(), "main", local, false, {},
         "Command echo_text  not found"},
        {"app version", "plugin:app|version", json::object(), "main", local, true, "0.1.0", ""},
        {"app name", "plugin:app|name", json::object(), "main", local, true, "Velto", ""},
        {"app identifier", "plugin:app|identifier", json::object(), "main", local, true, "com.velto.app", ""},
        {"bundle type", "plugin:app|bundle_type", json::object(), "main", local, true, "MSI", ""},
        {"not granted", "plugin:window|set_title", {{"value", "x"}}, "main", local, false, {},
         "Command plugin:window|set_title not allowed by ACL"},
        {"message dialog refused", "plugin:dialog|message", json::object(), "main", local, false, {},
         "Command plugin:dialog|message not allowed by ACL"},
        {"nonexistent plugin", "plugin:nothing|at_all", json::object(), "main", local, false, {},
         "Command plugin:nothing|at_all not allowed by ACL"},
        {"granted from remote", "plugin:app|version", json::object(), "main", remote, false, {},
         "Command plugin:app|version not allowed by ACL"},
        {"granted from other window", "plugin:app|version", json::object(), "second", local, false, {},
         "Command plugin:app|version not allowed by ACL"},
        {"http fetch", "plugin:http|fetch", {{"clientConfig", {{"url", "https://example.com/x"}, {"method", "GET"}}}},
         "main", local, false, {}, "url not allowed on the configured scope: https://example.com/x"},
        {"http loopback", "plugin:http|fetch", {{"clientConfig", {{"url", "http://127.0.0.1:1/"}}}},
         "main", local, false, {}, "url not allowed on the configured scope: http://127.0.0.1:1/"},
        {"shell refuses other schemes", "plugin:shell|open", {{"path", "file:///etc/passwd"}}, "main", local,
         false, {}, "opening file:///etc/passwd is not allowed"},
        {"path join", "plugin:path|join", {{"paths", {"/a", "b", "../c"}}}, "main", local, true, "/a/c", ""},
        {"path basename", "plugin:path|basename", {{"path", "/a/b.pdf"}, {"ext", ".pdf"}}, "main", local, true, "b", ""},
        {"deep link current", "plugin:deep-link|get_current", json::object(), "main", local, true, nullptr, ""},
        {"granted but absent here", "plugin:menu|new", json::object(), "main", local, false, {},
         "Command plugin:menu|new not found"},
    };
    for (const auto& c : cases) {
        auto reply = app.call(c.command, c.args, c.window, c.origin);
        ASSERT_EQ(reply.ok(), c.ok) << c.what << ": " << test::error_text(reply);
        if (c.ok) {
            EXPECT_EQ(test::json_of(reply), c.value) << c.what;
        } else {
            EXPECT_EQ(reply.error().message, c.error) << c.what;
        }
    }
    EXPECT_EQ(app.call("plugin:shell|open", json{{"path", "https://example.com/docs"}}).ok(), true);
    EXPECT_EQ(app.backend().opened_externally(), std::vector<std::string>{"https://example.com/docs"});
}

TEST(FrameworkHeadless, EveryWayAHandlerEndsAnswersOnce) {
    Builder builder;
    builder.invoke_handler([](Invocation&& invocation) -> bool {
        const std::string name = invocation.command();
        if (name == "keeps_and_drops") {
            Invocation taken = std::move(invocation);
            return true;  // claimed, then dropped unanswered
        }
        if (name == "drops_and_declines") {
            Invocation taken = std::move(invocation);
            return false;
        }
        if (name == "throws") throw std::runtime_error("dispatcher bug");
        if (name == "answers_then_declines") {
            invocation.resolve("first");
            return false;
        }
        if (name == "drops_in_task") {
            auto owned = std::make_shared<Invocation>(std::move(invocation));
            spawn([owned]() mutable { owned.reset(); });
            return true;
        }
        return false;
    });
    test::RunningApp app(std::move(builder));
    struct Case {
        const char* command;
        bool ok;
        std::string text;
    } cases[] = {
        {"keeps_and_drops", false, "Command keeps_and_drops ended without an answer"},
        {"drops_and_declines", false, "Command drops_and_declines not found"},
        {"throws", false, "command throws failed: dispatcher bug"},
        {"answers_then_declines", true, ""},
        {"drops_in_task", false, "Command drops_in_task ended without an answer"},
        {"unknown_name", false, "Command unknown_name not found"},
    };
    for (const auto& c : cases) {
        std::atomic<int> count{0};
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        app.backend().invoke(c.command, json::object(), "main", std::string(content_origin),
                             [promise, &count](Reply reply) {
                                 if (count++ == 0) promise->set_value(std::move(reply));
                             });
        ASSERT_EQ(future.wait_for(velto::test::hang_bound()), std::future_status::ready) << c.command;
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

TEST(FrameworkHeadless, WindowCommandsActOnTheCallingWindow) {
    test::RunningApp app(standard_builder());
    auto is_maximized = [&] { return test::json_of(app.call("plugin:window|is_maximized")); };
    EXPECT_EQ(is_maximized(), false);
    ASSERT_TRUE(app.call("plugin:window|toggle_maximize").ok());
    EXPECT_EQ(is_maximized(), true);
    ASSERT_TRUE(app.call("plugin:window|toggle_maximize").ok());
    EXPECT_EQ(is_maximized(), false);
    ASSERT_TRUE(app.call("plugin:window|minimize").ok());
    EXPECT_EQ(test::json_of(app.call("plugin:window|is_minimized")), true);
    EXPECT_EQ(test::json_of(app.call("plugin:window|title")), "Velto");
    EXPECT_EQ(test::json_of(app.call("plugin:window|inner_size")), (json{{"width", 1200}, {"height", 800}}));
    EXPECT_EQ(test::json_of(app.call("plugin:window|is_decorated")), false);
    EXPECT_EQ(test::json_of(app.call("plugin:window|get_all_windows")), json::array({"main"}));
    EXPECT_TRUE(app.call("plugin:window|start_dragging").ok());
    // The two toggles reached the page as resize events aimed at the window.
    auto events = app.wait_events(2);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "velto://resize");
    EXPECT_EQ(events[0].target, std::optional<std::string>("main"));

    // The framework-side window object of a worker thread sees the same window.
    auto window = app.handle().window("main");
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->maximize().ok());
    EXPECT_EQ(window->is_maximized().value_or(false), true);
    EXPECT_FALSE(app.handle().window("other"));
}

TEST(FrameworkHeadless, ClosingTheLastWindowEndsWithCodeZero) {
    test::RunningApp app(standard_builder());
    ASSERT_TRUE(app.call("plugin:window|close").ok());
    EXPECT_EQ(app.join(), 0);
    // After the loop a call still gets exactly one answer.
    auto reply = app.call("plugin:app|version");
    EXPECT_EQ(test::error_text(reply), "Command plugin:app|version ended without an answer");
}

TEST(FrameworkHeadless, ExitCarriesItsCode) {
    test::RunningApp app(standard_builder());
    app.handle().exit(3);
    EXPECT_EQ(app.join(), 3);
}

TEST(FrameworkHeadless, SetupRunsOnceAfterTheWindowAndItsEventsFollow) {
    std::atomic<int> runs{0};
    std::vector<std::string> windows_at_setup;
    auto builder = standard_builder();
    builder.setup([&](const AppHandle& app) -> Result<void> {
        ++runs;
        windows_at_setup = backend_of(app)->window_labels();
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
    EXPECT_LT(events[0].id, events[1].id);
    EXPECT_FALSE(events[0].target);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(windows_at_setup, std::vector<std::string>{"main"});
}

TEST(FrameworkHeadless, EventsKeepTheirOrderAndNeverReenterTheEmitter) {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> inside_setup{false};
    std::atomic<bool> reentered{false};
    auto backend = headless::HeadlessBackend::create({.on_event = [&](const Event& event) {
        if (inside_setup) reentered = true;
        std::lock_guard lock(mutex);
        seen.push_back(event.name);
    }});
    auto builder = standard_builder();
    builder.setup([&](const AppHandle& app) -> Result<void> {
        inside_setup = true;
        for (int i = 0; i < 50; ++i) app.emit("e" + std::to_string(i), i);
        inside_setup = false;
        return {};
    });
    auto built = builder.build(test::test_context(), backend);
    ASSERT_TRUE(built);
    std::thread loop([&] { built->run(); });
    ASSERT_TRUE(backend->wait_until_running(velto::test::hang_bound()));
    // A call round trip after set-up: the queue before it has been delivered.
    ASSERT_TRUE(backend->invoke_wait("plugin:app|version", json::object()).ok());
    // Emitting from a worker while events are still queued from the UI thread keeps order.
    ASSERT_TRUE(backend->invoke_wait("plugin:event|emit", json{{"event", "from-page"}, {"payload", 1}}).ok());
    ASSERT_TRUE(backend->invoke_wait("plugin:app|version", json::object()).ok());
    backend->exit(0);
    loop.join();
    EXPECT_FALSE(reentered.load());
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], "e" + std::to_string(i));
    EXPECT_EQ(seen[50], "from-page");
}

TEST(FrameworkHeadless, AFailingSetupEndsWith101) {
    auto builder = standard_builder();
    builder.setup([](const AppHandle&) -> Result<void> { return fail("no state"); });
    test::RunningApp app(std::move(builder));
    EXPECT_EQ(app.join(), 101);
}

TEST(FrameworkHeadless, DuplicatePluginsAreRefused) {
    Builder builder;
    builder.plugin(plugins::fs()).plugin(plugins::fs());
    auto built = builder.build(test::test_context(), headless::HeadlessBackend::create());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "plugin fs was added twice");
}

class FrameworkHeadlessFs : public ::testing::Test {
protected:
    void SetUp() override {
        test::redirect_user_folders(m_dir.path());
        stdfs::create_directories(desktop());
        std::ofstream(desktop() / "manual.pdf", std::ios::binary) << "%PDF-1.7 body";
    }
    stdfs::path desktop() const { return m_dir.path() / "desktop"; }
    stdfs::path temp() const { return m_dir.path() / "tmp"; }
    static std::string read(const stdfs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    test::TempDir m_dir;
};

constexpr int base_temp = 12;

TEST_F(FrameworkHeadlessFs, WriteIntoTempAndDesktopOnlyAfterAPick) {
    test::RunningApp app(standard_builder());
    const std::string on_desktop = (desktop() / "out.txt").string();

    // Into the temp folder, by base directory and by absolute path.
    auto by_base = app.call("plugin:fs|write_text_file",
                            json{{"path", "signals.txt"}, {"data", "cancel"}, {"options", {{"baseDir", base_temp}}}});
    ASSERT_TRUE(by_base.ok()) << test::error_text(by_base);
    EXPECT_EQ(read(temp() / "signals.txt"), "cancel");
    ASSERT_TRUE(app.call("plugin:fs|write_text_file", json{{"path", (temp() / "b.txt").string()}, {"data", "b"}}).ok());
    EXPECT_EQ(read(temp() / "b.txt"), "b");

    // ".." out of the temp folder and the desktop itself are refused.
    const std::string escape = (temp() / "../desktop/out.txt").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|write_text_file", json{{"path", escape}, {"data", "x"}})),
              "forbidden path: " + escape);
    EXPECT_EQ(test::error_text(app.call("plugin:fs|write_text_file", json{{"path", on_desktop}, {"data", "x"}})),
              "forbidden path: " + on_desktop);
    EXPECT_FALSE(stdfs::exists(on_desktop));

    // A save dialog picks the desktop file: now it can be written, for the rest of the run.
    app.backend().script_dialog(DialogAnswer::save_path(on_desktop));
    auto picked = app.call("plugin:dialog|save", json{{"defaultPath", on_desktop}});
    ASSERT_EQ(test::json_of(picked), on_desktop);
    auto written = app.call("plugin:fs|write_text_file", json{{"path", on_desktop}, {"data", "saved"}});
    ASSERT_TRUE(written.ok()) << test::error_text(written);
    EXPECT_EQ(read(on_desktop), "saved");
}

TEST_F(FrameworkHeadlessFs, ReadAPickedFileAsBytes) {
    test::RunningApp app(standard_builder());
    const std::string pdf = (desktop() / "manual.pdf").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|read_file", json{{"path", pdf}})), "forbidden path: " + pdf);

    app.backend().script_dialog(DialogAnswer::cancel());
    EXPECT_EQ(test::json_of(app.call("plugin:dialog|open", json{{"multiple", false}})), nullptr);
    app.backend().script_dialog(DialogAnswer::file(pdf));
    auto picked = app.call("plugin:dialog|open",
                           json{{"multiple", false}, {"filters", {{{"name", "PDF"}, {"extensions", {"pdf"}}}}}});
    ASSERT_EQ(test::json_of(picked), pdf);

    auto bytes = app.call("plugin:fs|read_file", json{{"path", pdf}});
    ASSERT_TRUE(bytes.ok()) << test::error_text(bytes);
    ASSERT_TRUE(std::holds_alternative<Bytes>(*bytes));
    const Bytes& got = std::get<Bytes>(*bytes);
    EXPECT_EQ(std::string(got.begin(), got.end()), "%PDF-1.7 body");

    auto requests = app.backend().dialog_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].kind, DialogAnswer::Kind::file);
    EXPECT_EQ(requests[1].parent, std::optional<std::string>("main"));
}

TEST_F(FrameworkHeadlessFs, FileHandlesWriteTruncateReadLinesAndClose) {
    test::RunningApp app(standard_builder());
    const std::string out = (temp() / "handle.txt").string();
    auto rid = app.call("plugin:fs|create", json{{"path", out}});
    ASSERT_TRUE(rid.ok()) << test::error_text(rid);
    const json id = test::json_of(rid);
    EXPECT_EQ(test::json_of(app.call("plugin:fs|write", json{{"rid", id}, {"data", {97, 98, 10, 99, 100}}})), 5);
    ASSERT_TRUE(app.call("plugin:fs|ftruncate", json{{"rid", id}, {"len", 4}}).ok());
    ASSERT_TRUE(app.call("plugin:resources|close", json{{"rid", id}}).ok());
    EXPECT_EQ(read(out), "ab\nc");
    EXPECT_EQ(test::error_text(app.call("plugin:fs|write", json{{"rid", id}, {"data", {1}}})),
              "resource id " + std::to_string(id.get<int>()) + " is invalid");
    EXPECT_EQ(test::error_text(app.call("plugin:resources|close", json{{"rid", id}})),
              "resource id " + std::to_string(id.get<int>()) + " is invalid");

    std::ofstream(temp() / "lines.txt", std::ios::binary) << "first\r\nsecond\nthird";
    auto reader = app.call("plugin:fs|read_text_file_lines", json{{"path", (temp() / "lines.txt").string()}});
    ASSERT_TRUE(reader.ok()) << test::error_text(reader);
    const json lines_id = test::json_of(reader);
    // A line reader is not a writer.
    EXPECT_FALSE(app.call("plugin:fs|write", json{{"rid", lines_id}, {"data", {1}}}).ok());
    std::vector<json> lines;
    for (int i = 0; i < 4; ++i) {
        lines.push_back(test::json_of(app.call("plugin:fs|read_text_file_lines_next", json{{"rid", lines_id}})));
    }
    EXPECT_EQ(lines, (std::vector<json>{"first", "second", "third", nullptr}));
    EXPECT_FALSE(app.call("plugin:fs|read_text_file_lines_next", json{{"rid", lines_id}}).ok()) << "closed at the end";

    const std::string outside = (desktop() / "handle.txt").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|create", json{{"path", outside}})), "forbidden path: " + outside);
}

TEST_F(FrameworkHeadlessFs, SymlinkOutOfTempIsRefused) {
    stdfs::create_symlink(desktop() / "manual.pdf", temp() / "link.pdf");
    test::RunningApp app(standard_builder());
    const std::string link = (temp() / "link.pdf").string();
    EXPECT_EQ(test::error_text(app.call("plugin:fs|read_file", json{{"path", link}})), "forbidden path: " + link);
}

TEST(FrameworkHeadless, ALongCommandDoesNotHoldUpOthers) {
    Signal release;
    static Signal* gate = nullptr;
    gate = &release;
    static const Command slow[] = {
        {"slow_call", Runs::task, [](Call&) -> Result<json> {
             gate->wait();
             return json("slow");
         }},
        {"echo_text", Runs::task, echo}};
    Builder builder;
    builder.invoke_handler([](Invocation&& invocation) {
        for (const auto& command : slow) {
            if (command.name == invocation.command()) {
                run_command(command, std::move(invocation));
                return true;
            }
        }
        return false;
    });
    test::RunningApp app(std::move(builder));
    std::vector<std::future<Reply>> slow_calls;
    for (int i = 0; i < 16; ++i) {
        auto promise = std::make_shared<std::promise<Reply>>();
        slow_calls.push_back(promise->get_future());
        app.backend().invoke("slow_call", json::object(), "main", std::string(content_origin),
                             [promise](Reply reply) { promise->set_value(std::move(reply)); });
    }
    // Sixteen blocked tasks; a quick one still answers.
    EXPECT_EQ(test::json_of(app.call("echo_text", json{{"text", "quick"}})), "quick");
    release.notify();
    for (auto& call : slow_calls) {
        ASSERT_EQ(call.wait_for(velto::test::hang_bound()), std::future_status::ready);
        EXPECT_EQ(test::json_of(call.get()), "slow");
    }
}

}  // namespace
}  // namespace velto::fw
