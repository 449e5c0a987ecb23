/*
 * Lets chat share ownership of the state's client, seen as a ToolServer.
 */
#include "chat/service.hpp"
#include "mcp/client.hpp"

namespace velto::chat {

std::shared_ptr<ToolServer> connected_tool_server(const state::AppState& state) {
    return state.mcp_client;
}

}  // namespace velto::chat
