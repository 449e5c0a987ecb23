#pragma once
// Assembles the application on a back end and runs it: plugins in order (single instance,
// oauth, shell, dialog, fs, http, deep-link), the subsystems' command tables, the set-up step,
// the context built on a thread with an 8 MiB stack.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "framework/builder.hpp"
#include "framework/command.hpp"
#include "framework/context.hpp"
#include "platform/single_instance.hpp"

namespace velto::app {

struct RunOptions {
    std::function<fw::AppContext()> create_context;
    std::function<std::shared_ptr<fw::Backend>()> create_backend;
    std::vector<fw::CommandTable> command_tables;
    SetupOptions setup;
    std::string working_directory;
    bool single_instance = true;
    platform::SingleInstanceOptions instance;
    // Called once the application exists (the headless host wires its I/O here).
    std::function<void(const fw::AppHandle&)> on_built;
};

// Runs `create` on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: ..." or a fixed line when `create` throws.
Result<fw::AppContext> create_context_on_big_stack(const std::function<fw::AppContext()>& create);

// The exit code of the event loop; fatal start-up failures write their message to standard
// error and answer 101; a second instance that handed over answers 0.
int run_application(RunOptions options);

}  // namespace velto::app
