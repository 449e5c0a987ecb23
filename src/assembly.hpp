#pragma once
// What the two executables share: every subsystem's command table and the run options that
// differ between them only in the back end.

#include <vector>

#include "framework/command.hpp"
#include "shell/run_application.hpp"

namespace velto {

std::vector<fw::CommandTable> application_command_tables();

// The run options of this process: context, command tables, arguments (lossy UTF-8), the
// update-check delay and the working directory. The caller adds the back end.
shell::RunOptions application_run_options(int argc, char** argv);

}  // namespace velto
