#pragma once
// The two log targets of the tool server client.

#include <spdlog/spdlog.h>

namespace velto::mcp {

spdlog::logger& client_log();    // Velto::mcp::client
spdlog::logger& commands_log();  // Velto::mcp::commands

}  // namespace velto::mcp
