#pragma once
// The one-time set-up step and the start-up tasks it starts.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/runtime.hpp"
#include "records/result.hpp"

namespace velto::state {
struct AppState;
}
namespace velto::azure {
struct AzureApiState;
}

namespace velto::app {

struct SetupOptions {
    std::vector<std::string> args;  // the process arguments, program path first, UTF-8
    std::chrono::milliseconds update_check_delay{5000};
    bool register_url_schemes = true;
};

// The delay of the start-up update trigger: VELTO_UPDATE_CHECK_DELAY_MS when set to a number
// (for tests), else 5 seconds.
std::chrono::milliseconds update_check_delay_from_environment();

// Builds and registers the five managed states, starts the start-up tasks, emits
// `startup-args`, handles a start-up deep link and registers the URL schemes. Runs on the UI
// thread. Fails only when no backend client can be built at all.
Result<void> setup_app(const fw::AppHandle& app, const SetupOptions& options);

void attach_api_client_to_registry(std::shared_ptr<fw::Shared<state::AppState>> app_state,
                                   std::shared_ptr<fw::Shared<azure::AzureApiState>> azure_state);
// Emits `check-updates-on-startup` (payload null) once, `delay` after it starts; detached.
void schedule_update_check(fw::AppHandle app, std::chrono::milliseconds delay);

}  // namespace velto::app
