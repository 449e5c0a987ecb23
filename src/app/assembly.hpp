#pragma once
// What the executables share: every subsystem's command table and the run options that differ
// between them only in the back end.

#include <vector>

#include "app/run_application.hpp"
#include "framework/command.hpp"

namespace velto::app {

std::vector<fw::CommandTable> application_command_tables();

// The run options of this process: context, command tables, arguments (lossy UTF-8), the
// update-check delay and the working directory. The caller adds the back end.
RunOptions application_run_options(int argc, char** argv);

}  // namespace velto::app
