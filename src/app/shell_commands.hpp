#pragma once
// The shell commands: window operations, the start-up records and toggle_devtools.

#include "framework/command.hpp"

namespace velto::app {

// close_window, minimize_window, toggle_maximize, toggle_devtools, get_startup_args,
// get_startup_deep_link.
fw::CommandTable shell_commands();

}  // namespace velto::app
