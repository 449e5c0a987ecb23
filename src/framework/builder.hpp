#pragma once
// Assembling and running an application: plugins in order, the application's command tables,
// the set-up step, then build with a context and a back end, and run the event loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/application.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "records/result.hpp"

namespace velto::fw {

class Backend;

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

class Builder {
public:
    Builder& plugin(Plugin plugin);
    // The application's own commands, called by their names from its own content in its main
    // window. The table's entries must outlive the application (they are static tables).
    Builder& commands(CommandTable table);
    Builder& setup(SetupStep step);

    // Fails when two plugins share a name, or when the back end is missing.
    Result<Application> build(AppContext context, std::shared_ptr<Backend> backend);

private:
    std::vector<Plugin> m_plugins;
    std::vector<CommandTable> m_tables;
    SetupStep m_setup;
};

}  // namespace velto::fw
