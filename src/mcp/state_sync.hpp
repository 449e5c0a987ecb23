#pragma once
// The tool server side of the application state, kept here so that the state knows no subsystem.

namespace velto::state {
struct AppState;
}

namespace velto::mcp {

// Brings the status and the tool registry in line with the client in `mcp_client`; the caller
// holds the AppState lock.
void sync_from_mcp_client(state::AppState& state);

}  // namespace velto::mcp
