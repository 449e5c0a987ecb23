#pragma once
// The fourteen tool server commands of the page: connection, status, tools, the fixed CAD
// tool calls, the tool registry's user id and the system prompt.

#include <span>

#include "framework/command.hpp"

namespace velto::mcp {

std::span<const fw::Command> mcp_commands();

}  // namespace velto::mcp
