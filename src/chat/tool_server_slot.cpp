#include "chat/service.hpp"

#if __has_include("mcp/client.hpp")
#include "mcp/client.hpp"
#define VELTO_CHAT_HAS_MCP_CLIENT 1
#endif

namespace velto::chat {

std::shared_ptr<ToolServer> connected_tool_server(const state::AppState& state) {
#ifdef VELTO_CHAT_HAS_MCP_CLIENT
    return state.mcp_client;
#else
    (void)state;
    return nullptr;
#endif
}

}  // namespace velto::chat
