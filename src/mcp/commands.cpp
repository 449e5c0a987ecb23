/*
 * Answers the page's tool server commands and lists them in the table that mcp_commands hands out.
 * Handlers that need AppState take the lock their table entry waited for, through call.held, and
 * work with the client in app.mcp_client. The two connect handlers copy the mcp_disconnects
 * counter, let go of the lock, start a server in connect_with and lock again to install the
 * client. mcp_disconnect raises that counter, which tells a connect still under way that its
 * server must not stay. The tool commands read their arguments first and then share run_tool.
 */
#include "mcp/commands.hpp"

#include "chat/tool_server.hpp"
#include "installation/server_lookup.hpp"
#include "mcp/client.hpp"
#include "mcp/log.hpp"
#include "mcp/state_sync.hpp"
#include "state/app_state.hpp"

namespace velto::mcp {
namespace {

using fw::Call;
using state::AppState;
using state::SharedAppState;

// Returned as the whole error text, so it carries the same "Failed to connect: " prefix that
// connect_with puts before other errors.
constexpr std::string_view disconnected_while_connecting =
    "Failed to connect: disconnected while connecting";

// The answer of a command that has no data of its own. Failures do not come this way: they travel
// as the error of the Result, so "success" is fixed to true.
json command_result(std::string_view message) {
    return json{{"message", message}, {"success", true}};
}

// Puts a newly connected client into the slot and records the connection. A client that was
// there is disconnected first, so its server never outlives its place in the slot.
void install_client(AppState& app, std::shared_ptr<McpClient> client, std::string_view message) {
    // The comparison keeps a client that already sits in the slot from being disconnected just
    // before it is stored again.
    if (app.mcp_client && app.mcp_client != client) {
        commands_log().info("Disconnecting the replaced MCP client");
        app.mcp_client->disconnect();
    }
    // The move leaves `client` empty, so the server path below is read through the slot.
    app.mcp_client = std::move(client);
    state::update_connection_status(app, true, true, app.mcp_client->server_path());
    state::set_mcp_server_info(app, "Connected", std::string(message));
    // The sync gets just the state, so the slot must already hold the new client here.
    sync_from_mcp_client(app);
}

// Starts a server and installs its client, unless a disconnect came in between. `disconnects` is
// the count read before the lock was released: if it was 3 and mcp_disconnect made it 4 meanwhile,
// the comparison below fails and the new server is stopped.
Result<json> connect_with(Call& call, std::uint64_t disconnects, std::string server_path,
                          std::vector<std::string> args, std::string_view success,
                          std::string_view status_message, std::string_view done_line) {
    VELTO_TRY(shared, call.state<SharedAppState>());
    // The lock is not held while the server starts and shakes hands.
    auto client = McpClient::create(std::move(server_path), std::move(args));
    // A failed start returns before the slot is touched, so a client connected earlier stays in
    // place and in use.
    if (auto connected = client->connect(); !connected) {
        commands_log().error("Failed to connect to MCP server: {}", connected.error().message);
        return fail("Failed to connect: " + connected.error().message);
    }
    // Held until the return, so the check of the counter and the installation are one step and no
    // disconnect can slip in between them.
    auto app = shared->lock();
    if (app->mcp_disconnects != disconnects) {
        // The user asked to disconnect while this server was starting: it must not stay.
        client->disconnect();
        commands_log().info("Connect finished after a disconnect; its server was stopped");
        return fail(std::string(disconnected_while_connecting));
    }
    // The client is passed as a copy of the shared pointer; install_client moves that copy into
    // the slot.
    install_client(*app, client, status_message);
    commands_log().info("{}", done_line);
    return command_result(success);
}

// The disconnects counted so far, read under the lock the table entry took for the call; the
// lock goes at once, so that the server's start holds nobody up.
Result<std::uint64_t> disconnects_so_far(Call& call) {
    VELTO_TRY(held, call.held<SharedAppState>());
    // Copied out before the release, because the state may not be read through `held` once the
    // lock is gone.
    const std::uint64_t disconnects = held->mcp_disconnects;
    call.release_held();
    return disconnects;
}

// Needs "serverPath"; the other arguments may be missing. The credentials become ordinary command
// line options of the server process, placed after the caller's own arguments.
Result<json> mcp_connect(Call& call) {
    auto& log = commands_log();
    const auto& args = call.args();
    VELTO_TRY(path, args.read<std::string>("serverPath"));
    VELTO_TRY(server_args, args.optional<std::vector<std::string>>("serverArgs"));
    VELTO_TRY(username, args.optional<std::string>("username"));
    VELTO_TRY(password, args.optional<std::string>("password"));
    std::vector<std::string> list = server_args.value_or(std::vector<std::string>{});
    log.info("Connect command called with path: {}", path);
    // Masked, because the caller may put a password into serverArgs directly.
    log.info("Connect command called with args: {}", list_form(mask_password_args(list)));
    // Both are needed: a username without a password, or the reverse, adds nothing. The list was
    // logged before this point, so the appended credentials are not part of that log line.
    if (username && password) {
        list.insert(list.end(), {"--username", *username, "--password", *password});
        log.info("Added authentication arguments to server command");
    }
    // Read before the server starts, so that any later disconnect shows as a changed count. This
    // call also gives up the lock.
    VELTO_TRY(disconnects, disconnects_so_far(call));
    return connect_with(
        call, disconnects, path, std::move(list), "Connected to MCP server successfully",
        "Successfully connected to MCP server", "MCP client connected and unified state updated");
}

// Like mcp_connect, but the path comes from a lookup that may install the server, and there are no
// separate credential arguments.
Result<json> mcp_connect_auto(Call& call) {
    auto& log = commands_log();
    VELTO_TRY(server_args, call.args().optional<std::vector<std::string>>("serverArgs"));
    std::vector<std::string> list = server_args.value_or(std::vector<std::string>{});
    log.info("Auto-connect command called with args: {}", list_form(mask_password_args(list)));
    // Taken before the lookup, not after it: a disconnect during a long installation then cancels
    // this connect too, and the lock is free meanwhile.
    VELTO_TRY(disconnects, disconnects_so_far(call));
    client_log().info("Creating MCP client with automatic server path discovery...");
    auto path = installation::find_or_install_server();
    if (!path) {
        log.error("Failed to discover server path: {}", path.error().message);
        // A failed lookup has its own prefix, which lets the page tell it from a server that was
        // found but did not connect.
        return fail("Failed to discover server: " + path.error().message);
    }
    client_log().info("Discovered server path: {}", *path);
    return connect_with(call, disconnects, *path, std::move(list),
                        "Connected to MCP server successfully using auto-discovery",
                        "Successfully connected to MCP server using auto-discovery",
                        "MCP client connected with auto-discovery and unified state updated");
}

// Stops the current server and also cancels a connect that is still starting one.
Result<json> mcp_disconnect(Call& call) {
    commands_log().info("Disconnect command called");
    VELTO_TRY(held, call.held<SharedAppState>());
    AppState& app = *held;
    // Raised even when the slot is empty, since a connect may be running without the lock; the
    // count is what makes it stop its server.
    ++app.mcp_disconnects;
    if (!app.mcp_client)
        return command_result("No active connection to disconnect");
    // An explicit disconnect is needed before the reset: others may share the client through
    // connected_tool_server, and dropping this one reference would then leave the server running.
    app.mcp_client->disconnect();
    app.mcp_client.reset();
    state::update_connection_status(app, false, false, std::nullopt);
    state::update_tools_status(app, {});
    state::set_mcp_server_info(app, "Disconnected", "Disconnected from MCP server");
    commands_log().info("MCP client disconnected and unified state updated");
    return command_result("Disconnected from MCP server");
}

// With a client, the stored status is refreshed before it is returned; without one, a blank status
// is built.
Result<json> mcp_get_status(Call& call) {
    auto& log = commands_log();
    log.info("mcp_get_status command called");
    VELTO_TRY(held, call.held<SharedAppState>());
    AppState& app = *held;
    if (!app.mcp_client) {
        log.info("MCP client not available for status check");
        auto status = state::read_mcp_status(app);
        // Starts from the defaults and carries over two values, the current operation and the
        // uptime, so whatever else the stored status still holds is not reported.
        state::McpStatus empty;
        empty.current_operation = status.current_operation;
        empty.uptime_seconds = status.uptime_seconds;
        return state::to_json(empty);
    }
    log.info("MCP client available, starting state sync");
    // Must come before read_mcp_status below, or the answer would show the state of the previous
    // sync.
    sync_from_mcp_client(app);
    log.info("State sync completed, getting final status");
    return state::to_json(state::read_mcp_status(app));
}

Result<json> set_tool_registry_user_id(Call& call) {
    VELTO_TRY(user_id, call.args().read<std::string>("userId"));
    VELTO_TRY(held, call.held<SharedAppState>());
    AppState& app = *held;
    // The qualifier is needed: this handler has the same name and would otherwise be the one
    // found.
    chat::set_tool_registry_user_id(app, user_id);
    commands_log().info("🔧 Set user ID in tool registry: {}", user_id);
    return command_result("User ID set in tool registry");
}

Result<json> mcp_get_tools(Call& call) {
    std::vector<records::Tool> tools;
    {
        VELTO_TRY(held, call.held<SharedAppState>());
        AppState& app = *held;
        if (!app.mcp_client)
            return fail("MCP client not connected");
        // get_tools returns a vector of its own, so the JSON below is built without going back to
        // the client.
        tools = app.mcp_client->get_tools();
    }
    // Starts as an array, so that a server without tools gives [] and not null.
    json list = json::array();
    for (const auto& tool : tools)
        list.push_back(json{{"description", tool.description},
                            {"inputSchema", tool.input_schema},
                            {"name", tool.name}});
    return list;
}

// The shared sequence of every tool call command: the AppState lock is held for the whole
// exchange (taken before the handler ran), so the page's tool calls run one after another.
Result<json> run_tool(Call& call, const std::string& tool, const json& arguments,
                      std::string_view prefix, bool log_outcome) {
    VELTO_TRY(held, call.held<SharedAppState>());
    AppState& app = *held;
    if (!app.mcp_client)
        return fail("MCP client not connected");
    auto result = app.mcp_client->call_tool(tool, arguments);
    // Set by mcp_call_tool; the commands with a fixed tool name pass false and leave the outcome
    // out of this log.
    if (log_outcome) {
        if (result)
            commands_log().info("Tool {} called successfully", tool);
        else
            commands_log().error("Tool {} call failed: {}", tool, result.error().message);
    }
    // The prefix tells the page which action failed: the error "timeout" from mcp_export_to_pdf
    // becomes "Failed to export to PDF: timeout".
    if (!result)
        return fail(std::string(prefix) + result.error().message);
    return result;
}

// Both arguments are required, and "arguments" is passed on as the JSON value it came as. Its
// content is not logged here, just the tool's name.
Result<json> mcp_call_tool(Call& call) {
    VELTO_TRY(name, call.args().read<std::string>("name"));
    VELTO_TRY(arguments, call.args().read<json>("arguments"));
    commands_log().info("Call tool command: {}", name);
    return run_tool(call, name, arguments, "Tool call failed: ", true);
}

Result<json> mcp_list_components(Call& call) {
    commands_log().info("List components command");
    return run_tool(call, "ListComponents", json::object(), "Failed to list components: ", false);
}

Result<json> mcp_read_properties(Call& call) {
    VELTO_TRY(path, call.args().optional<std::string>("componentPath"));
    commands_log().info("Read properties command");
    // A missing path is sent as an explicit null, which the ReadProperties tool takes as a request
    // for the assembly itself.
    json arguments = {{"componentPath", path ? json(*path) : json()}};
    return run_tool(call, "ReadProperties", arguments, "Failed to read properties: ", false);
}

Result<json> mcp_open_file(Call& call) {
    VELTO_TRY(path, call.args().read<std::string>("filePath"));
    commands_log().info("Open CAD file command: {}", path);
    return run_tool(call, "OpenFile", json{{"filePath", path}}, "Failed to open file: ", false);
}

Result<json> mcp_export_to_pdf(Call& call) {
    VELTO_TRY(file, call.args().read<std::string>("filePath"));
    VELTO_TRY(output, call.args().read<std::string>("outputPath"));
    commands_log().info("Export to PDF command: {} -> {}", file, output);
    return run_tool(call, "ExportToPDF", json{{"filePath", file}, {"outputPath", output}},
                    "Failed to export to PDF: ", false);
}

Result<json> mcp_export_to_excel(Call& call) {
    VELTO_TRY(template_type, call.args().read<std::string>("templateType"));
    VELTO_TRY(output, call.args().read<std::string>("outputPath"));
    VELTO_TRY(columns, call.args().optional<std::vector<std::string>>("customColumns"));
    commands_log().info("Export to Excel command: {} -> {}", template_type, output);
    // Absent columns go out as null and the member stays present; the schema of ExportToExcel
    // allows both an array and null.
    json arguments = {{"customColumns", columns ? json(*columns) : json()},
                      {"outputPath", output},
                      {"templateType", template_type}};
    return run_tool(call, "ExportToExcel", arguments, "Failed to export to Excel: ", false);
}

// The prompt is built from AppState, so the lock is needed, but a connected client is not.
Result<json> mcp_get_system_prompt(Call& call) {
    commands_log().info("mcp_get_system_prompt command called");
    VELTO_TRY(held, call.held<SharedAppState>());
    AppState& app = *held;
    return json(chat::build_system_prompt(app));
}

// Reads a constant and no state, so its table entry holds no lock and runs at once.
Result<json> get_system_prompt_version(Call&) {
    commands_log().debug("Getting system prompt version: {}", chat::system_prompt_version);
    return json(chat::system_prompt_version);
}

// The commands that work on AppState wait for it in the lock's queue (`holds`), so calls made
// during a long chat turn pin no thread. A connect lets go of it before its server starts
// and takes it again once the server is up.
constexpr auto app_state = fw::holds<SharedAppState>;

// Binds the name the page calls to its handler. A handler that uses call.held, directly or through
// run_tool or disconnects_so_far, needs app_state in its entry.
const fw::Command commands[] = {
    {"mcp_connect", fw::Runs::task, mcp_connect, app_state},
    {"mcp_connect_auto", fw::Runs::task, mcp_connect_auto, app_state},
    {"mcp_disconnect", fw::Runs::task, mcp_disconnect, app_state},
    {"mcp_get_status", fw::Runs::task, mcp_get_status, app_state},
    {"mcp_get_tools", fw::Runs::task, mcp_get_tools, app_state},
    {"mcp_call_tool", fw::Runs::task, mcp_call_tool, app_state},
    {"mcp_list_components", fw::Runs::task, mcp_list_components, app_state},
    {"mcp_read_properties", fw::Runs::task, mcp_read_properties, app_state},
    {"mcp_open_file", fw::Runs::task, mcp_open_file, app_state},
    {"mcp_export_to_pdf", fw::Runs::task, mcp_export_to_pdf, app_state},
    {"mcp_export_to_excel", fw::Runs::task, mcp_export_to_excel, app_state},
    {"mcp_get_system_prompt", fw::Runs::task, mcp_get_system_prompt, app_state},
    {"set_tool_registry_user_id", fw::Runs::task, set_tool_registry_user_id, app_state},
    {"get_system_prompt_version", fw::Runs::at_once, get_system_prompt_version},
};

}  // namespace

// The caller gets a share in the client, so the object outlives a later reset of the slot,
// although its server may be stopped by then.
std::shared_ptr<chat::ToolServer> connected_tool_server(const state::AppState& state) {
    return state.mcp_client;
}

fw::CommandTable mcp_commands() {
    return commands;
}

}  // namespace velto::mcp
