/*
 * Builds the shared state objects, registers them with the app, then announces the start-up
 * arguments and links. The application state is filled in privately and moved behind its lock once
 * complete, while attaching the API client and the delayed update check run as separate tasks. A
 * backend client that cannot be created ends the step before any state is managed; a failed URL
 * scheme registration is only logged.
 */
#include "app/setup.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <thread>

#include "app/incoming_links.hpp"
#include "app/startup_state.hpp"
#include "auth_server/auth_server_state.hpp"
#include "chat/azure_api/client.hpp"
#include "chat/conversation.hpp"
#include "chat/registry.hpp"
#include "framework/runtime.hpp"
#include "links/deep_link.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/log.hpp"
#include "state/app_state.hpp"

namespace velto::app {
namespace {

spdlog::logger& logger() {
    return velto::log("Velto");
}

// Runs `work` on the task runtime and waits for it (the set-up step's in-place waits).
template <class Work>
void run_to_completion(Work work) {
    // The task may capture by reference because this frame stays in `wait` until it notifies.
    // `work` has to return normally, since `notify` runs only after it.
    fw::Signal done;
    fw::spawn([&] {
        work();
        done.notify();
    });
    done.wait();
}

std::string executable_path() {
    char buffer[PATH_MAX];
    // `readlink` adds no terminating zero, so the returned length alone marks the end of the path.
    // An error gives an empty string.
    auto length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

void register_url_schemes(const fw::AppHandle& app) {
    auto schemes = links::configured_deep_link_schemes(app);
    if (schemes.empty()) {
        logger().info("Deep link protocols registered successfully");
        return;
    }
    platform::DesktopEntryOptions options;
    options.executable = executable_path();
    options.schemes = std::move(schemes);
    if (auto registered = platform::register_url_schemes(options); !registered)
        logger().error("Failed to register deep link protocols: {}", registered.error().message);
    else
        logger().info("Deep link protocols registered successfully");
}

}  // namespace

// Accepts whole milliseconds from 0 to 3600000 (one hour) and answers 5000 for anything else. The
// entire text has to be digits: `250` gives 250 ms, while `250ms` stops at the `m`, `-1` does not
// parse as unsigned and `3600001` is over the limit, so those three give 5000.
std::chrono::milliseconds update_check_delay_from_environment() {
    const char* text = std::getenv("VELTO_UPDATE_CHECK_DELAY_MS");
    if (text && *text) {
        std::uint64_t value = 0;
        std::string_view view(text);
        auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        if (error == std::errc() && end == view.data() + view.size() && value <= 3'600'000)
            return std::chrono::milliseconds(value);
    }
    return std::chrono::milliseconds(5000);
}

// Takes the application state's lock first and the API state's second; code that needs both has to
// keep this order or risk a deadlock. The registry receives a copy, so the client in `azure_state`
// stays in place. Set-up runs this on a task it does not wait for, so later steps cannot count on
// the client being attached.
void attach_api_client_to_registry(std::shared_ptr<fw::Shared<state::AppState>> app_state,
                                   std::shared_ptr<fw::Shared<azure::AzureApiState>> azure_state) {
    auto app_lock = app_state->lock();
    auto azure_lock = azure_state->lock();
    azure::AzureApiClient copy = azure_lock->client;
    app_lock->tool_registry->set_api_client(std::move(copy));
    logger().info("Azure API client set in tool registry");
}

void schedule_update_check(fw::AppHandle app, std::chrono::milliseconds delay) {
    // The handle and delay are captured by value because the task outlives this call.
    fw::spawn([app = std::move(app), delay] {
        std::this_thread::sleep_for(delay);
        logger().info("Emitting check-updates-on-startup event...");
        app.emit("check-updates-on-startup", fw::json(nullptr));
        logger().info("check-updates-on-startup event emitted successfully");
    });
}

Result<void> setup_app(const fw::AppHandle& app, const SetupOptions& options) {
    // 1-2: the start-up records.
    auto deep_link_state = std::make_shared<StartupDeepLinkState>();
    auto args_state = std::make_shared<StartupArgsState>(StartupArgs{options.args});

    // 3-7: the application state; the start instant is taken before the registry and the
    // conversation are built.
    auto record = std::make_unique<state::AppState>();
    record->start_time = std::chrono::steady_clock::now();
    record->tool_registry = std::make_shared<chat::ToolRegistry>();
    auto conversation = std::make_shared<chat::Conversation>(
        std::string(chat::default_system_prompt), chat::default_max_tokens);
    conversation->add_system_message(std::string(chat::default_system_prompt));
    record->conversation = std::move(conversation);

    // 8: completed before it is shared.
    run_to_completion([&] { state::initialize_llm_components(*record, app); });
    auto app_state = std::make_shared<state::SharedAppState>();
    {
        // Fields are moved one by one, so a new field that is filled in on `record` needs a line
        // here too; otherwise its value is lost when `record` is reset.
        auto guard = app_state->lock();
        guard->app_handle = std::move(record->app_handle);
        guard->start_time = record->start_time;
        guard->tool_registry = std::move(record->tool_registry);
        guard->conversation = std::move(record->conversation);
    }
    record.reset();

    // 9: the backend client with the configured base URL and time-outs.
    auto client = azure::AzureApiClient::create();
    if (!client)
        return fail("Failed to create the backend client: " + client.error().message);
    auto azure_state =
        std::make_shared<azure::SharedAzureApiState>(azure::AzureApiState{std::move(*client)});

    // 10
    auto auth_state = std::make_shared<auth_server::SharedAuthServerState>();

    // 11
    fw::spawn([app_state, azure_state] { attach_api_client_to_registry(app_state, azure_state); });

    // 12
    app.manage(app_state);
    app.manage(azure_state);
    app.manage(deep_link_state);
    app.manage(args_state);
    app.manage(auth_state);

    // 13-15
    logger().info("Azure API integration initialized");
    logger().info("Auth server state initialized");
    logger().info("Command line args: {}", links::debug_list(options.args));
    // Comes after the `manage` calls, so code that reacts to the event finds the state already
    // registered.
    app.emit("startup-args", fw::json(options.args));

    // 16
    run_to_completion([&] { handle_startup_deep_link(options.args, *deep_link_state, app); });

    // 17
    schedule_update_check(app, options.update_check_delay);

    // 18
    if (options.register_url_schemes)
        register_url_schemes(app);
    // Scheme registration has no result to pass on, so trouble there still leaves set-up
    // successful.
    return {};
}

}  // namespace velto::app
