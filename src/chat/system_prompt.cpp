/*
 * Builds the system prompt by filling the placeholders of the embedded template with the tool
 * server's status. Works on a copy, so the template stays unchanged between turns.
 */
#include "chat/system_prompt.hpp"

#include "chat/resources.hpp"
#include "chat/tool_server.hpp"
#include "state/app_state.hpp"

namespace velto::chat {

namespace {

// Inserted text is not searched again, so replacing a with aa in "aba" gives "aabaa" and ends. The
// searched text must not be empty, or the position would never advance.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size() + with.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out.append(with);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

}  // namespace

std::string_view system_prompt_template() {
    return system_prompt_template_text();
}

std::string fill_system_prompt(std::string_view server_status) {
    std::string prompt(system_prompt_template());
    replace_all(prompt, "{server_status}", server_status);
    // After the status, so a status holding the context placeholder loses it too.
    replace_all(prompt, "{context_section}", "");
    return prompt;
}

std::string build_system_prompt(const state::AppState& state) {
    const auto status = state::read_mcp_status(state);
    // The view points into the local status, which outlives the call; the returned prompt is a
    // separate string.
    return fill_system_prompt(status.server_path ? std::string_view(*status.server_path)
                                                 : std::string_view("Not connected"));
}

}  // namespace velto::chat
