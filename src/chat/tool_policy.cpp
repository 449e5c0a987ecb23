/*
 * Turns the policy's JSON text into sets of lower-cased names and decides from them whether a tool
 * may be used. Loading and checking have to lower-case names with the same function, or entries
 * would stop matching.
 */
#include "chat/tool_policy.hpp"

#include <vector>

#include "chat/log.hpp"
#include "chat/resources.hpp"
#include "records/records.hpp"
#include "records/text.hpp"

namespace velto::chat::policy_detail {
// The policy's JSON form; the record reader refuses duplicates, wrong types and trailing text.
struct PolicyFile {
    std::string mode = "allowlist";
    std::vector<std::string> llm_allowed_tools{};
    std::vector<std::string> llm_blocked_tools{};
};
}  // namespace velto::chat::policy_detail

// This specialization has to stand before load_tool_policy_from, whose from_text call makes the
// compiler need it.
template <>
struct velto::records::Table<velto::chat::policy_detail::PolicyFile> {
    using R = velto::chat::policy_detail::PolicyFile;
    static constexpr std::string_view name = "ToolPolicyFile";
    static constexpr bool readable = true;
    static constexpr auto fields = std::make_tuple(
        field("mode", &R::mode, "mode", {.defaulted = true}),
        field("llm_allowed_tools", &R::llm_allowed_tools, "llm_allowed_tools", {.defaulted = true}),
        field("llm_blocked_tools", &R::llm_blocked_tools, "llm_blocked_tools",
              {.defaulted = true}));
};

namespace velto::chat {

namespace {

using policy_detail::PolicyFile;

}  // namespace

std::string_view to_string(ToolPolicyMode mode) {
    return mode == ToolPolicyMode::Blocklist ? "Blocklist" : "Allowlist";
}

ToolPolicy load_tool_policy_from(std::string_view text) {
    auto& log = chat_log(tool_policy_target);
    auto file = records::from_text<PolicyFile>(text);
    if (!file) {
        log.warn(
            "Failed to parse tool_policy.json: {}. Falling back to default allowlist with "
            "web_search only.",
            file.error().message);
        // The fallback takes the place of the parsed record, so the steps below treat both alike.
        file = PolicyFile{
            .mode = "allowlist", .llm_allowed_tools = {"web_search"}, .llm_blocked_tools = {}};
    }
    ToolPolicy policy;
    // Every mode text except "blocklist", in whatever case, gives the allowlist: "BlockList"
    // selects the blocklist, a misspelt "bloklist" the stricter allowlist.
    policy.mode = records::unicode_lower(file->mode) == "blocklist" ? ToolPolicyMode::Blocklist
                                                                    : ToolPolicyMode::Allowlist;
    for (const auto& name : file->llm_allowed_tools)
        policy.allowed.insert(records::unicode_lower(name));
    for (const auto& name : file->llm_blocked_tools)
        policy.blocked.insert(records::unicode_lower(name));
    log.info("LLM tool policy loaded (mode: {})", to_string(policy.mode));
    return policy;
}

ToolPolicy load_tool_policy() {
    return load_tool_policy_from(tool_policy_text());
}

// The order of the tests sets the precedence: a blocked name is refused in both modes, even if it
// is also allowed or starts with "gen_". Under an allowlist containing just "web_search",
// "Web_Search" and "GEN_Part" pass and "file_browse" does not.
bool is_tool_allowed(const ToolPolicy& policy, std::string_view name) {
    const std::string lowered = records::unicode_lower(name);
    if (policy.blocked.contains(lowered))
        return false;
    if (policy.mode == ToolPolicyMode::Blocklist)
        return true;
    if (policy.allowed.contains(lowered))
        return true;
    return lowered.starts_with("gen_");
}

}  // namespace velto::chat
