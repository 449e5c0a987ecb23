#pragma once
// Deep links that reach the application: among the start-up arguments, or handed over by a
// second launch. Both go to the page as `deep-link-received`.

#include <string>
#include <string_view>
#include <vector>

#include "app/startup_state.hpp"
#include "framework/app_handle.hpp"
#include "records/result.hpp"

namespace velto::app {

Result<void> emit_deep_link_received(const fw::AppHandle& app, std::string_view link);

// Picks the deep links out of the start-up arguments (see the set-up step).
void handle_startup_deep_link(const std::vector<std::string>& args, StartupDeepLinkState& state,
                              const fw::AppHandle& app);

// A second launch handed its arguments to this process.
void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args,
                        std::string_view working_directory);

}  // namespace velto::app
