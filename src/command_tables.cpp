#include "command_tables.hpp"

#include "shell/commands.hpp"
#if __has_include("file_operations/dialogs.hpp")
#include "file_operations/dialogs.hpp"
#define VELTO_HAS_FILE_COMMANDS 1
#endif
#if __has_include("chat/azure_api/commands.hpp")
#include "chat/azure_api/commands.hpp"
#define VELTO_HAS_AZURE_COMMANDS 1
#endif
#if __has_include("chat/commands.hpp")
#include "chat/commands.hpp"
#define VELTO_HAS_CHAT_COMMANDS 1
#endif
#if __has_include("mcp/commands.hpp")
#include "mcp/commands.hpp"
#define VELTO_HAS_MCP_COMMANDS 1
#endif

namespace velto {

std::vector<fw::CommandTable> application_command_tables() {
    std::vector<fw::CommandTable> tables;
    tables.push_back(shell::shell_commands());
#ifdef VELTO_HAS_FILE_COMMANDS
    tables.push_back(file_operations::file_commands());
#endif
#ifdef VELTO_HAS_AZURE_COMMANDS
    tables.push_back(azure::azure_api_commands());
#endif
#ifdef VELTO_HAS_CHAT_COMMANDS
    tables.push_back(chat::chat_commands());
#endif
#ifdef VELTO_HAS_MCP_COMMANDS
    tables.push_back(mcp::mcp_commands());
#endif
    return tables;
}

}  // namespace velto
