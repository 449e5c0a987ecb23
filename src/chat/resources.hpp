#pragma once
// Texts built into the executable from resources/ at build time.

#include <string_view>

namespace velto::chat {

std::string_view tool_policy_text();             // tool_policy.json
std::string_view system_prompt_template_text();  // system_prompt_v2.md

}  // namespace velto::chat
