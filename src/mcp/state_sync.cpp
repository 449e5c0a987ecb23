// The tool-server side of the application state: the status and the chat's tool registry
// follow the client in the slot.

#include "mcp/state_sync.hpp"

#include <string>
#include <vector>

#include "chat/tool_server.hpp"
#include "mcp/client.hpp"
#include "platform/log.hpp"
#include "state/app_state.hpp"

namespace velto::mcp {

using state::AppState;
using state::update_connection_status;
using state::update_tools_status;

void sync_from_mcp_client(AppState& state) {
    // The status record's own target: these lines go with its updates.
    auto& log = velto::log("Velto::state::app_state");
    if (!state.mcp_client) {
        log.info("No MCP client available for state sync");
        return;
    }
    log.info("Starting MCP client state sync...");
    // Each read takes the client lock on its own, so a change in between shows.
    const bool connected = state.mcp_client->is_connected();
    std::string server_path = state.mcp_client->server_path();
    log.info("MCP client connection status: {}", connected);
    const bool ready = state.mcp_client->is_ready();
    log.info("MCP client ready status: {}", ready);
    auto tools = state.mcp_client->get_tools();
    log.info("MCP client tools count: {}", tools.size());
    update_connection_status(state, connected, ready, std::move(server_path));
    std::vector<std::string> names;
    names.reserve(tools.size());
    for (const auto& tool : tools)
        names.push_back(tool.name);
    update_tools_status(state, std::move(names));
    chat::register_tool_server_tools(state, std::move(tools));
    log.info("Successfully synced state from MCP client");
}

}  // namespace velto::mcp
