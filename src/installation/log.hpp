#pragma once
// The installation module's log target.

#include <spdlog/spdlog.h>

namespace velto::installation {

spdlog::logger& installation_log();  // Velto::installation

}  // namespace velto::installation
