#pragma once
// What the framework's plugin files share; nothing outside plugins/ includes it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.hpp"
#include "framework/detail/core.hpp"

namespace velto::fw::builtin {

Core& core_of(const Call& call);
Result<Payload> null_answer();

json size_json(PhysicalSize size);
json position_json(PhysicalPosition position);

// A command answering one field of the calling window's state.
using StateField = json (*)(const WindowState&);
Command window_query(std::string_view name, StateField field);

// A base directory by the number the page names it with (the bridge's BaseDirectory table).
Result<std::filesystem::path> base_directory(const Core& core, std::int64_t number);

Plugin app_plugin(std::string framework_version);
Plugin event_plugin();
Plugin window_plugin();
Plugin webview_plugin();
Plugin path_plugin();
Plugin resources_plugin();
Plugin fs_plugin();
Plugin dialog_plugin();
Plugin http_plugin();
Plugin shell_plugin();
Plugin deep_link_plugin(std::vector<std::string> current);

}  // namespace velto::fw::builtin
