#pragma once
// The update subsystem's log target shared by its commands.

#include <spdlog/spdlog.h>

namespace velto::update {

spdlog::logger& commands_log();  // Velto::update::commands

}  // namespace velto::update
