#pragma once
// Every subsystem's command table, as the executables assemble them.

#include <vector>

#include "framework/command.hpp"

namespace velto {

std::vector<fw::CommandTable> application_command_tables();

}  // namespace velto
