/*
 * Gives the client and the command handlers a named logger each.
 */
#include "mcp/log.hpp"

#include "platform/log.hpp"

namespace velto::mcp {

spdlog::logger& client_log() {
    return velto::log("Velto::mcp::client");
}
spdlog::logger& commands_log() {
    return velto::log("Velto::mcp::commands");
}

}  // namespace velto::mcp
