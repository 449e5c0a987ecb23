// Chat's side of the tool server port: what the tool server side hands over reaches the
// tool registry.

#include "chat/tool_server.hpp"

#include "chat/registry.hpp"
#include "records/records.hpp"
#include "state/app_state.hpp"

namespace velto::chat {

void register_tool_server_tools(state::AppState& state, std::vector<records::Tool> tools) {
    if (state.tool_registry)
        state.tool_registry->register_mcp_tools(std::move(tools));
}

void set_tool_registry_user_id(state::AppState& state, std::string user_id) {
    if (state.tool_registry)
        state.tool_registry->set_user_id(std::move(user_id));
}

}  // namespace velto::chat
