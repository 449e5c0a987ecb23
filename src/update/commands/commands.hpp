#pragma once
// The two update commands of the page: check_for_updates and install_update.

#include <span>

#include "framework/command.hpp"

namespace velto::update {

fw::CommandTable update_commands();

}  // namespace velto::update
