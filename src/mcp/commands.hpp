#pragma once
// The fourteen tool server commands of the page: connection, status, tools, the fixed CAD
// tool calls, the tool registry's user id and the system prompt.

#include <memory>
#include <span>

#include "chat/tool_server.hpp"
#include "framework/command.hpp"

namespace velto::state {
struct AppState;
}

namespace velto::mcp {

fw::CommandTable mcp_commands();

// The client in a held AppState's `mcp_client` slot as chat's tool server (null when none).
std::shared_ptr<chat::ToolServer> connected_tool_server(const state::AppState& state);

}  // namespace velto::mcp
