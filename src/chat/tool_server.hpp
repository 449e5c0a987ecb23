#pragma once
// Chat's port to the CAD tool server, the one header of chat that the tool server side
// includes. One way, what a chat turn needs of the server: its current tool list and a tool
// call; the tool server client implements it, the assembly plugs it in, tests use an
// in-process fake. The other way, what the tool server side does to chat on a held AppState:
// hand over the tools it serves and the signed-in user, and read the system prompt.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::records {
struct Tool;
}
namespace velto::state {
struct AppState;
}

namespace velto::chat {

class ToolServer {
public:
    virtual ~ToolServer() = default;
    // A copy of the tools the last listing reported, in the server's order. Never fails.
    virtual std::vector<records::Tool> get_tools() = 0;
    // Runs one tool; answers the server's result value unchanged, or an error text.
    virtual Result<nlohmann::json> call_tool(const std::string& name,
                                             const nlohmann::json& arguments) = 0;
};

// What the tool server side does to chat; the caller holds the AppState lock for each. The
// tools it now serves and the signed-in user go to the tool registry, if there is one yet.
void register_tool_server_tools(state::AppState& state, std::vector<records::Tool> tools);
void set_tool_registry_user_id(state::AppState& state, std::string user_id);
// The system prompt of a chat turn: the built-in template filled with the tool server's
// recorded path (or "Not connected").
std::string build_system_prompt(const state::AppState& state);
inline constexpr std::string_view system_prompt_version = "V2";

}  // namespace velto::chat
