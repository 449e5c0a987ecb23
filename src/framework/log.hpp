#pragma once
// The framework's own log (plugins, windows, the bridge): the application's default logger.

#include <spdlog/spdlog.h>

namespace velto::fw {

spdlog::logger& framework_log();

}  // namespace velto::fw
