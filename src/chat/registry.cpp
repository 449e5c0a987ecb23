/*
 * Holds the state that other chat code asks for by name: current tools, user id and backend
 * client. Setters take the member's lock exclusively and readers share it, so lookups don't block
 * one another. Readers return copies, which stay valid after the lock is released and the map is
 * rebuilt.
 */
#include "chat/registry.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "chat/azure_api/client.hpp"
#include "chat/log.hpp"
#include "records/records.hpp"

namespace velto::chat {

struct ToolRegistry::Members {
    mutable std::shared_mutex tools_lock;
    std::unordered_map<std::string, records::Tool> tools;

    mutable std::shared_mutex user_id_lock;
    std::optional<std::string> user_id;

    mutable std::shared_mutex api_client_lock;
    std::optional<azure::AzureApiClient> api_client;
};

ToolRegistry::ToolRegistry() : m_members(std::make_unique<Members>()) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Members type to
// delete it.
ToolRegistry::~ToolRegistry() = default;

void ToolRegistry::register_mcp_tools(std::vector<records::Tool> tools) {
    auto& log = chat_log(registry_target);
    std::unique_lock guard(m_members->tools_lock);
    auto& map = m_members->tools;

    // These views point into the names in `tools`, so they may be read only until the loop below
    // moves the tools out.
    std::unordered_set<std::string_view> listed;
    for (const auto& tool : tools)
        listed.insert(tool.name);
    // Equal sizes plus every held name being listed means the two name sets are equal. Duplicates
    // collapse first: held {a, b} against a listing of a, b, b compares 2 with 2 and counts as
    // unchanged.
    const bool unchanged =
        listed.size() == map.size() && std::all_of(map.begin(), map.end(), [&](const auto& entry) {
            return listed.contains(entry.first);
        });
    if (unchanged) {
        log.debug("Tools unchanged, skipping registry update");
        return;
    }
    map.clear();
    for (auto& tool : tools) {
        log.info("📦 Registering tool: {}", tool.name);
        // Copied first because the tool, name included, is moved in the same call. With duplicate
        // names the last tool wins.
        std::string name = tool.name;
        map.insert_or_assign(std::move(name), std::move(tool));
    }
    log.info("✅ Registered {} tools in registry", map.size());
}

void ToolRegistry::set_user_id(std::string user_id) {
    std::unique_lock guard(m_members->user_id_lock);
    m_members->user_id = std::move(user_id);
}

void ToolRegistry::set_api_client(azure::AzureApiClient client) {
    std::unique_lock guard(m_members->api_client_lock);
    m_members->api_client = std::move(client);
}

std::optional<std::string> ToolRegistry::user_id() const {
    std::shared_lock guard(m_members->user_id_lock);
    return m_members->user_id;
}

bool ToolRegistry::has_api_client() const {
    std::shared_lock guard(m_members->api_client_lock);
    return m_members->api_client.has_value();
}

std::optional<records::Tool> ToolRegistry::tool(std::string_view name) const {
    std::shared_lock guard(m_members->tools_lock);
    auto it = m_members->tools.find(std::string(name));
    if (it == m_members->tools.end())
        return std::nullopt;
    return it->second;
}

std::size_t ToolRegistry::tool_count() const {
    std::shared_lock guard(m_members->tools_lock);
    return m_members->tools.size();
}

std::vector<std::string> ToolRegistry::tool_names() const {
    std::shared_lock guard(m_members->tools_lock);
    std::vector<std::string> names;
    names.reserve(m_members->tools.size());
    for (const auto& entry : m_members->tools)
        names.push_back(entry.first);
    // Hash map order is unspecified, so sorting gives callers a stable order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace velto::chat
