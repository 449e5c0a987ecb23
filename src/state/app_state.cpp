/*
 * Updates and reads the tool server's connection status inside the shared application state.
 * Writers take mcp_status_lock exclusively and read_mcp_status takes it shared, each on top of the
 * outer lock its caller already holds. Connection and tool updates that change nothing return
 * early, leaving time stamps and log untouched.
 */
#include "state/app_state.hpp"

#include <chrono>
#include <mutex>

#include "platform/log.hpp"

namespace velto::state {
namespace {

spdlog::logger& logger() {
    return velto::log("Velto::state::app_state");
}

std::uint64_t uptime_seconds(const AppState& state) {
    auto elapsed = std::chrono::steady_clock::now() - state.start_time;
    // A negative count cast to an unsigned type would become a huge uptime, so it is reported as
    // 0. Otherwise part seconds are cut off: 59.9 s gives 59.
    if (elapsed.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// An absent text becomes null, so its key is still present in the answer.
fw::json optional_text(const std::optional<std::string>& text) {
    return text ? fw::json(*text) : fw::json(nullptr);
}

}  // namespace

// Takes no lock, so pass it the copy from read_mcp_status rather than the live record.
fw::json to_json(const McpStatus& status) {
    fw::json out = fw::json::object();
    out["connected"] = status.connected;
    out["ready"] = status.ready;
    out["available_tools"] = status.available_tools;
    out["tools_count"] = status.tools_count;
    out["server_path"] = optional_text(status.server_path);
    out["current_operation"] = optional_text(status.current_operation);
    out["uptime_seconds"] = status.uptime_seconds;
    out["last_connected"] = optional_text(status.last_connected);
    out["tools_last_updated"] = optional_text(status.tools_last_updated);
    return out;
}

void initialize_llm_components(AppState& state, const fw::AppHandle& app) {
    // Emptying the slot first makes the assignment construct a new handle instead of assigning
    // over the old one; a repeated call replaces the handle.
    state.app_handle.reset();
    state.app_handle = app;
    logger().info("LLM components initialized");
}

void update_connection_status(AppState& state, bool connected, bool ready,
                              std::optional<std::string> server_path) {
    std::unique_lock lock(state.mcp_status_lock);
    auto& status = state.mcp_status;
    if (status.connected == connected && status.ready == ready && status.server_path == server_path)
        return;
    status.connected = connected;
    status.ready = ready;
    status.server_path = std::move(server_path);
    // Stamped on a change that ends up both connected and ready, including a mere change of
    // server_path. A disconnect leaves the last stamp in place.
    if (connected && ready)
        status.last_connected = rfc3339_now();
    logger().info("📊 State updated - Connection: connected={}, ready={}", connected, ready);
}

void update_tools_status(AppState& state, std::vector<std::string> names) {
    std::unique_lock lock(state.mcp_status_lock);
    auto& status = state.mcp_status;
    // The comparison is sensitive to order: the same names in another order count as a change.
    if (status.available_tools == names)
        return;
    // The count must be taken before the move, which leaves names in an unspecified state.
    status.tools_count = names.size();
    status.available_tools = std::move(names);
    status.tools_last_updated = rfc3339_now();
    logger().info("📊 State updated - Tools: count={}", status.tools_count);
}

void set_mcp_server_info(AppState& state, std::string operation, std::string message) {
    // Reads only start_time, so it needs no status lock.
    auto uptime = uptime_seconds(state);
    std::unique_lock lock(state.mcp_status_lock);
    state.mcp_status.current_operation = std::move(operation);
    state.mcp_status.status_message = std::move(message);
    state.mcp_status.uptime_seconds = uptime;
}

McpStatus read_mcp_status(const AppState& state) {
    McpStatus copy;
    {
        std::shared_lock lock(state.mcp_status_lock);
        copy = state.mcp_status;
    }
    // Replaces the stored uptime, which is only as recent as the last set_mcp_server_info call. It
    // changes the private copy, so the lock is already released.
    copy.uptime_seconds = uptime_seconds(state);
    return copy;
}

}  // namespace velto::state
