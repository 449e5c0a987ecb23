#pragma once
// The system prompt that leads every request of a chat turn: the built-in template filled with
// the tool server's recorded path (or "Not connected").

#include <string>
#include <string_view>

namespace velto::state {
struct AppState;
}

namespace velto::chat {

inline constexpr std::string_view system_prompt_version = "V2";

// The built-in template text, with its two placeholders.
std::string_view system_prompt_template();
// Fills the template with `server_status`; the context section is always empty.
std::string fill_system_prompt(std::string_view server_status);
// The caller holds the AppState lock; reads the status through state::read_mcp_status.
std::string build_system_prompt(const state::AppState& state);

}  // namespace velto::chat
