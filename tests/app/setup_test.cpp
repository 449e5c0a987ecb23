/*
 * Starts whole applications with the shell's commands and set-up step, then checks the states,
 * events and command answers that result. Each RunningApp gets its arguments and update-check
 * delay through setup_with(), so a case needs no real command line. Set-up and its start-up task
 * can overlap with the test, so checks first wait for a served call, an awaited event or a polled
 * condition. The parsing of the delay's environment variable is tested without an application.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/shell_commands.hpp"
#include "app/startup_state.hpp"
#include "auth_server/auth_server_state.hpp"
#include "chat/azure_api/client.hpp"
#include "chat/conversation.hpp"
#include "chat/registry.hpp"
#include "state/app_state.hpp"
#include "tests/app/app_fixture.hpp"
#include "tests/support/test_env.hpp"

namespace velto::app {
namespace {

using fw::json;
using testing::json_of;
using testing::RunningApp;

// The default delay of one hour keeps the update-check event out of tests that are not about it.
// URL scheme registration is off, so running the tests does not register any.
fw::SetupStep setup_with(std::vector<std::string> args,
                         std::chrono::milliseconds delay = std::chrono::seconds(3600)) {
    SetupOptions options{
        .args = std::move(args), .update_check_delay = delay, .register_url_schemes = false};
    // Options are captured by value because the returned step runs after this function's locals
    // are gone.
    return [options](const fw::AppHandle& app) { return setup_app(app, options); };
}

// Waits for `check` under a deadline, looking again whenever the states may have moved on.
template <class Check>
bool eventually(Check check) {
    auto deadline = std::chrono::steady_clock::now() + velto::test::hang_bound();
    while (std::chrono::steady_clock::now() < deadline) {
        if (check())
            return true;
        std::this_thread::yield();
    }
    // One last look after the deadline, so a thread that was paused past it does not report
    // failure for a condition that has since come true.
    return check();
}

TEST(ShellSetup, BuildsTheFiveStatesWithTheirStartingContent) {
    RunningApp app({shell_commands()}, setup_with({"/opt/velto/velto"}));
    ASSERT_EQ(app.build_error(), "");
    // A call is served only after set-up has returned.
    ASSERT_TRUE(app.call("get_startup_args").ok());
    auto handle = app.handle();

    auto app_state = handle.try_state<state::SharedAppState>();
    auto azure_state = handle.try_state<azure::SharedAzureApiState>();
    auto link_state = handle.try_state<StartupDeepLinkState>();
    auto args_state = handle.try_state<StartupArgsState>();
    auto auth_state = handle.try_state<auth_server::SharedAuthServerState>();
    // Stops here if any state was not registered, since everything below dereferences these
    // results.
    ASSERT_TRUE(app_state && azure_state && link_state && args_state && auth_state);

    {
        // The guard is confined to this block because the polling further down locks the same
        // state again from this thread.
        auto guard = app_state->lock();
        ASSERT_TRUE(guard->app_handle.has_value());
        ASSERT_TRUE(guard->conversation);
        const auto& messages = guard->conversation->messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.front().role, "system");
        EXPECT_EQ(messages.front().content, chat::default_system_prompt);
        // Pins the prompt's length in bytes; comparing with the constant alone would let an
        // accidental edit of that constant pass.
        EXPECT_EQ(messages.front().content.size(), 218u);
        EXPECT_EQ(guard->conversation->system_prompt(), chat::default_system_prompt);
        EXPECT_EQ(guard->conversation->max_tokens(), 100000u);
        EXPECT_FALSE(guard->mcp_client);
        ASSERT_TRUE(guard->tool_registry);
        EXPECT_EQ(guard->tool_registry->tool_count(), 0u);
        EXPECT_FALSE(guard->tool_registry->user_id().has_value());
        auto status = state::read_mcp_status(*guard);
        EXPECT_FALSE(status.connected || status.ready);
        EXPECT_TRUE(status.available_tools.empty());
        EXPECT_FALSE(status.server_path || status.current_operation || status.last_connected ||
                     status.tools_last_updated || status.status_message);
    }
    EXPECT_EQ(auth_state->lock()->port, 8080);
    // The sender and the server handle sit behind locks of their own inside the state; the
    // temporary guards are released when each full expression ends.
    EXPECT_FALSE(auth_state->lock()->shutdown_tx->lock()->has_value());
    EXPECT_FALSE(auth_state->lock()->server_handle->lock()->has_value());
    EXPECT_FALSE(azure_state->lock()->client.current_auth_token().has_value());
    EXPECT_EQ(args_state->lock()->args, std::vector<std::string>{"/opt/velto/velto"});
    EXPECT_FALSE(link_state->lock()->link.has_value());

    // The start-up task hands a copy of the backend client to the registry.
    EXPECT_TRUE(eventually([&] {
        // The lock is taken afresh on each poll and dropped between polls, which leaves the
        // start-up task room to change the state.
        auto guard = app_state->lock();
        return guard->tool_registry->has_api_client();
    }));

    auto started = app.wait_events("startup-args", 1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].payload, json::array({"/opt/velto/velto"}));
    // Once this marker has arrived, anything set-up emitted has arrived too, so the zero wait
    // below is enough to show that no link event was sent.
    handle.emit("test-marker", nullptr);
    ASSERT_EQ(app.wait_events("test-marker", 1).size(), 1u);
    EXPECT_EQ(app.wait_events("deep-link-received", 1, std::chrono::milliseconds(0)).size(), 0u);
}

// Here stored is what get_startup_deep_link answers, and emitted lists the deep-link-received
// payloads in order. They are separate because a link can be stored without being emitted.
struct LinkCase {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> stored;
    std::vector<std::string> emitted;
};

TEST(ShellSetup, StartUpDeepLinks) {
    const std::string msal1 = "msal0a1b://auth?code=one#state=1";
    const std::string msal2 = "MSAL0a1b://auth?code=two";
    const std::string own = "velto:///auth/callback?code=three";
    const std::vector<LinkCase> cases = {
        {"no link", {"/bin/velto", "--flag"}, std::nullopt, {}},
        {"msal in capitals", {"/bin/velto", msal2}, msal2, {msal2}},
        {"own scheme capital V is ignored",
         {"/bin/velto", "Velto:///auth/callback"},
         std::nullopt,
         {}},
        {"two msal links", {"/bin/velto", msal1, msal2}, msal2, {msal1, msal2}},
        {"msal then own callback", {"/bin/velto", msal1, own}, own, {msal1}},
        {"own double slash path",
         {"/bin/velto", "velto:////auth/callback"},
         "velto:////auth/callback",
         {}},
        {"own host form is no callback",
         {"/bin/velto", "velto://auth/callback?code=x"},
         std::nullopt,
         {}},
        {"own invalid url", {"/bin/velto", "velto://bad host/auth/callback"}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A fresh application per case keeps a link stored by one case from showing up in the
        // next.
        RunningApp app({shell_commands()}, setup_with(c.args));
        ASSERT_EQ(app.build_error(), "") << c.name;
        auto link = app.call("get_startup_deep_link");
        // No stored link reaches the page as JSON null, not as an error.
        EXPECT_EQ(json_of(link), c.stored ? json(*c.stored) : json(nullptr)) << c.name;
        // Events reach the page in emission order: once a marker emitted now has arrived,
        // every event of set-up has too.
        app.handle().emit("test-marker", nullptr);
        ASSERT_EQ(app.wait_events("test-marker", 1).size(), 1u) << c.name;
        auto events = app.events();
        std::vector<std::string> emitted;
        for (const auto& e : events)
            if (e.name == "deep-link-received")
                emitted.push_back(e.payload.get<std::string>());
        EXPECT_EQ(emitted, c.emitted) << c.name;
        auto args = app.call("get_startup_args");
        EXPECT_EQ(json_of(args), json(c.args)) << c.name;
        // The start-up link stays: a second call answers the same.
        EXPECT_EQ(json_of(app.call("get_startup_deep_link")), json_of(link)) << c.name;
    }
}

TEST(ShellSetup, UpdateCheckTriggerFiresOnceAfterItsDelay) {
    // The clock starts before the application is built, so start-up time counts towards the
    // measured span. The check can therefore catch only a trigger that fires too early for that
    // whole span, and a slow machine cannot fail it.
    auto started = std::chrono::steady_clock::now();
    RunningApp app({shell_commands()}, setup_with({"/bin/velto"}, std::chrono::milliseconds(300)));
    auto fired = app.wait_events("check-updates-on-startup", 1);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_TRUE(fired[0].payload.is_null());
    // Nothing fires a second time, even much later than the delay.
    EXPECT_EQ(app.wait_events("check-updates-on-startup", 2, std::chrono::milliseconds(900)).size(),
              1u);
}

TEST(ShellSetup, UpdateCheckDelayFromTheEnvironment) {
    // Unset, empty, non-numeric and negative values give the 5000 ms default, while "0" is a valid
    // delay. 99999999999 also gives the default instead of being clamped to some maximum.
    const std::vector<std::pair<std::optional<std::string>, long>> cases = {
        {std::nullopt, 5000}, {"250", 250},          {"0", 0}, {"abc", 5000}, {"-5", 5000},
        {"", 5000},           {"99999999999", 5000},
    };
    for (const auto& [value, expected] : cases) {
        if (value)
            ::setenv("VELTO_UPDATE_CHECK_DELAY_MS", value->c_str(), 1);
        else
            ::unsetenv("VELTO_UPDATE_CHECK_DELAY_MS");
        // The variable is read anew on each call, which is what lets one process go through all
        // the cases.
        EXPECT_EQ(update_check_delay_from_environment().count(), expected)
            << value.value_or("unset");
    }
    ::unsetenv("VELTO_UPDATE_CHECK_DELAY_MS");
}

TEST(ShellCommands, WindowCommandsAndDevtools) {
    RunningApp app({shell_commands()}, setup_with({"/bin/velto"}));
    ASSERT_EQ(app.build_error(), "");
    EXPECT_EQ(app.call("toggle_devtools").error().message,
              "DevTools not available in production builds");
    // A raw byte body gets the same answer as the default one, so the command does not depend on
    // its arguments.
    EXPECT_EQ(app.call("toggle_devtools", fw::Bytes{1}).error().message,
              "DevTools not available in production builds");
    // A caller that is no window's webview gets the framework's own error instead.
    auto outside = app.call("toggle_devtools", json::object(), "");
    ASSERT_FALSE(outside.ok());
    EXPECT_NE(outside.error().message, "DevTools not available in production builds");
    EXPECT_FALSE(app.call("minimize_window", json::object(), "").ok());

    // The answer is the state after the toggle, and it carries over between calls: true, false,
    // true. Reordering these lines changes the expected values.
    EXPECT_EQ(json_of(app.call("toggle_maximize")), json(true));
    EXPECT_EQ(json_of(app.call("toggle_maximize")), json(false));
    EXPECT_EQ(json_of(app.call("toggle_maximize", fw::Bytes{})), json(true));
    EXPECT_EQ(json_of(app.call("minimize_window")), json(nullptr));
    // Minimizing a window that was just minimized still succeeds and answers null.
    EXPECT_EQ(json_of(app.call("minimize_window")), json(nullptr));
    // close_window is checked end to end: closing the only window ends the process.
}

}  // namespace
}  // namespace velto::app
