#pragma once
// The tool registry: the tool server's current tools by name, the signed-in user's id and a
// copy of the backend client. Each member has its own reader-writer lock; callers hold the
// AppState lock around these operations (then AzureApiState, then the member's lock).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::records {
struct Tool;
}
namespace velto::azure {
class AzureApiClient;
}

namespace velto::chat {

class ToolRegistry {
public:
    ToolRegistry();
    ~ToolRegistry();
    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // Replaces the tool map when the set of names differs from the one held; logs what it did.
    void register_mcp_tools(std::vector<records::Tool> tools);
    void set_user_id(std::string user_id);
    void set_api_client(azure::AzureApiClient client);

    std::optional<std::string> user_id() const;
    bool has_api_client() const;
    std::optional<records::Tool> tool(std::string_view name) const;
    std::size_t tool_count() const;
    std::vector<std::string> tool_names() const;  // ascending

private:
    struct Members;
    std::unique_ptr<Members> m_members;
};

}  // namespace velto::chat
