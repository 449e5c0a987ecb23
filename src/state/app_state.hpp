#pragma once
// The shared state of the chat and tool-server side: conversation, tool registry, the tool
// server client slot and the connection status record. Registered as managed state
// `fw::Shared<AppState>`; whoever works on it holds that lock, and inside it takes at most one
// of the inner locks at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/runtime.hpp"
#include "records/time.hpp"

namespace velto::chat {
class Conversation;
class ToolRegistry;
}  // namespace velto::chat
namespace velto::mcp {
class McpClient;
}  // namespace velto::mcp

namespace velto::state {

struct McpStatus {
    bool connected = false;
    bool ready = false;
    std::vector<std::string> available_tools;
    std::uint64_t tools_count = 0;
    std::optional<std::string> server_path;
    std::optional<std::string> current_operation;
    std::uint64_t uptime_seconds = 0;
    std::optional<std::string> last_connected;      // RFC 3339, "+00:00"
    std::optional<std::string> tools_last_updated;  // RFC 3339, "+00:00"
    std::optional<std::string> status_message;      // not reported by mcp_get_status
};

// The status as mcp_get_status answers it (every field but status_message).
fw::json to_json(const McpStatus& status);

struct AppState {
    std::optional<fw::AppHandle> app_handle;
    std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();

    mutable std::shared_mutex mcp_status_lock;
    McpStatus mcp_status;

    std::shared_ptr<chat::ToolRegistry> tool_registry;

    fw::FairMutex conversation_lock;
    std::shared_ptr<chat::Conversation> conversation;

    // Absent until a connect command succeeds; the client has its own lock.
    std::shared_ptr<mcp::McpClient> mcp_client;
    // Counts disconnect requests: a connect that started before the latest one stops its
    // client instead of installing it.
    std::uint64_t mcp_disconnects = 0;
};

using SharedAppState = fw::Shared<AppState>;

// Operations on a held AppState (the caller holds the SharedAppState lock).
void initialize_llm_components(AppState& state, const fw::AppHandle& app);
void update_connection_status(AppState& state, bool connected, bool ready,
                              std::optional<std::string> server_path);
void update_tools_status(AppState& state, std::vector<std::string> names);
void set_mcp_server_info(AppState& state, std::string operation, std::string message);
McpStatus read_mcp_status(const AppState& state);

// The status record's time stamps (RFC 3339 in UTC, "+00:00").
using records::rfc3339;
using records::rfc3339_now;

}  // namespace velto::state
