#pragma once
// Which tool names the model may be offered and may call: the built-in policy text, read anew
// on every use. Names are compared after full Unicode lower-casing.

#include <set>
#include <string>
#include <string_view>

namespace velto::chat {

enum class ToolPolicyMode { Allowlist, Blocklist };

std::string_view to_string(ToolPolicyMode mode);  // "Allowlist" / "Blocklist"

struct ToolPolicy {
    ToolPolicyMode mode = ToolPolicyMode::Allowlist;
    std::set<std::string> allowed;  // lower-cased
    std::set<std::string> blocked;  // lower-cased
};

// The built-in policy. Never fails: an unreadable text gives the fallback (web_search only).
ToolPolicy load_tool_policy();
// The same from any policy text.
ToolPolicy load_tool_policy_from(std::string_view text);

bool is_tool_allowed(const ToolPolicy& policy, std::string_view name);

}  // namespace velto::chat
