/*
 * Collects the command tables of the shell, file, Azure, chat and MCP modules into one list, in
 * this fixed order; another module's table has to be pushed here to be part of it.
 */
#include "command_tables.hpp"

#include "shell/commands.hpp"
#include "file_operations/dialogs.hpp"
#include "chat/azure_api/commands.hpp"
#include "chat/commands.hpp"
#include "mcp/commands.hpp"

namespace velto {

std::vector<fw::CommandTable> application_command_tables() {
    std::vector<fw::CommandTable> tables;
    tables.push_back(shell::shell_commands());
    tables.push_back(file_operations::file_commands());
    tables.push_back(azure::azure_api_commands());
    tables.push_back(chat::chat_commands());
    tables.push_back(mcp::mcp_commands());
    return tables;
}

}  // namespace velto
