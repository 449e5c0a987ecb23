/*
 * Gathers the subsystems' command tables and fills in the run options from the process's
 * arguments, environment and working directory. Building the tables also connects chat to the tool
 * server, so asking for the run options does both.
 */
#include "app/assembly.hpp"

#include <unistd.h>

#include <string>

#include "app/app_context.hpp"
#include "app/shell_commands.hpp"
#include "auth_server/commands.hpp"
#include "chat/azure_api/commands.hpp"
#include "chat/commands.hpp"
#include "chat/service.hpp"
#include "file_operations/dialogs.hpp"
#include "mcp/commands.hpp"
#include "records/utf8.hpp"
#include "update/commands/commands.hpp"

namespace velto::app {

std::vector<fw::CommandTable> application_command_tables() {
    // Order matters when two tables list the same command name: the dispatcher keeps the first
    // entry it meets.
    std::vector<fw::CommandTable> tables;
    tables.push_back(shell_commands());
    tables.push_back(file_operations::file_commands());
    tables.push_back(azure::azure_api_commands());
    tables.push_back(chat::chat_commands());
    tables.push_back(mcp::mcp_commands());
    tables.push_back(auth_server::auth_server_commands());
    tables.push_back(update::update_commands());
    // Chat reaches the tool server only through the lookup plugged in here.
    chat::plug_tool_server(mcp::connected_tool_server);
    return tables;
}

namespace {

std::string working_directory() {
    std::vector<char> buffer(4096);
    // getcwd fails if the path does not fit in the buffer or the directory is gone; the result is
    // then an empty string.
    if (!::getcwd(buffer.data(), buffer.size()))
        return {};
    return records::utf8_lossy(buffer.data());
}

}  // namespace

RunOptions application_run_options(int argc, char** argv) {
    RunOptions options;
    // Only the function is stored here; the context is built when it is called.
    options.create_context = [] { return create_app_context(); };
    options.command_tables = application_command_tables();
    for (int i = 0; i < argc; ++i)
        options.setup.args.push_back(records::utf8_lossy(argv[i]));
    options.setup.update_check_delay = update_check_delay_from_environment();
    options.working_directory = working_directory();
    return options;
}

}  // namespace velto::app
