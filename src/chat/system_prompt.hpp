#pragma once
// The system prompt that leads every request of a chat turn: the built-in template filled with
// the tool server's recorded path (or "Not connected").

#include <string>
#include <string_view>

namespace velto::chat {

// The built-in template text, with its two placeholders.
std::string_view system_prompt_template();
// Fills the template with `server_status`; the context section is always empty.
std::string fill_system_prompt(std::string_view server_status);
// build_system_prompt and system_prompt_version, which the tool server side reads too, are in
// chat's port (chat/tool_server.hpp).

}  // namespace velto::chat
