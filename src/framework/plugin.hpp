#pragma once
// A plugin: a named set of commands the page calls as "plugin:<name>|<command>", with a step
// run when the loop starts; the plugins the framework ships; and the application's own set-up
// step, run after every plugin's.

#include <functional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/command.hpp"
#include "records/result.hpp"

namespace velto::fw {

struct Plugin {
    std::string name;  // "shell", "dialog", "fs", "http", "single-instance", ...
    // Called as "plugin:<name>|<command>"; `Call::window()` is the calling window, which
    // plugin commands act on.
    std::vector<Command> commands;
    // Runs on the UI thread when the loop starts, in plugin order, before any window exists;
    // `settings` is the plugin's entry in the context (null when none). May call app.exit().
    std::function<Result<void>(const AppHandle& app, const json& settings)> setup;
};

// The page-facing plugins the framework ships (the core modules app, event, window, webview,
// path, resources are always present).
namespace plugins {
Plugin shell();
Plugin dialog();
Plugin fs();
Plugin http();
Plugin deep_link();
// `current`: the deep links the process was started with, answered by get_current.
Plugin deep_link(std::vector<std::string> current);
}  // namespace plugins

using SetupStep = std::function<Result<void>(const AppHandle& app)>;

}  // namespace velto::fw
