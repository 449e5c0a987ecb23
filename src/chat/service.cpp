/*
 * Runs a chat turn as a loop: store the user message, send the history to the model, run the tool
 * calls it asks for, store their replies and send again until a reply has no calls. Each tool call
 * passes the policy check, then goes to a built-in executor or to the tool server. Executors share
 * a ToolRun, through which they append the reply to the conversation and emit the matching event.
 * A failed call ends the turn, but the loop first answers the calls still open, so the stored
 * history remains usable for the next turn.
 */
#include "chat/service.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

#include "chat/azure_api/search.hpp"
#include "chat/log.hpp"
#include "chat/system_prompt.hpp"
#include "chat/tool_policy.hpp"
#include "framework/dialog_service.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "records/utf8.hpp"

namespace velto::chat {

namespace {

// Guards plugged_lookup, which may be replaced while another thread copies it.
std::mutex plug_mutex;
ToolServerLookup plugged_lookup;

using json = nlohmann::json;

spdlog::logger& service_log() {
    return chat_log(service_target);
}

// --- arguments -----------------------------------------------------------------------------

const json* argument(const ParsedToolCall& call, std::string_view key) {
    // Any valid JSON gets this far, so the arguments can also be an array or a number; those count
    // as having no keys.
    if (!call.arguments.is_object())
        return nullptr;
    auto it = call.arguments.find(std::string(key));
    // The pointer refers into call.arguments and is valid only while that value is left
    // unmodified.
    return it == call.arguments.end() ? nullptr : &*it;
}

// A value of another type reads the same as an absent key, so callers report both as missing.
std::optional<std::string> text_argument(const ParsedToolCall& call, std::string_view key) {
    const json* value = argument(call, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool bool_argument(const ParsedToolCall& call, std::string_view key) {
    const json* value = argument(call, key);
    return value && value->is_boolean() && value->get<bool>();
}

// An integer argument: a whole JSON number. Absent when the value is no integer; an error when
// it is one that a signed 32-bit integer cannot hold (it is never cut down to fit).
enum class IntegerKind { none, value, out_of_range };
// The value has meaning only when kind is IntegerKind::value; otherwise it is 0.
struct IntegerArgument {
    IntegerKind kind = IntegerKind::none;
    std::int32_t value = 0;
};

// Sorts a JSON value into the three kinds: 7 gives value 7, -5 takes the signed branch, 3000000000
// is out of range, and 5.0 or "5" gives none because neither is stored as an integer.
IntegerArgument read_i32(const json& value) {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // numbers. Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT32_MAX))
            return {IntegerKind::out_of_range, 0};
        return {IntegerKind::value, static_cast<std::int32_t>(number)};
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < INT32_MIN || number > INT32_MAX)
            return {IntegerKind::out_of_range, 0};
        return {IntegerKind::value, static_cast<std::int32_t>(number)};
    }
    return {};
}

std::string out_of_range_error(std::string_view key, const json& value, std::string_view tool) {
    return "Invalid '" + std::string(key) + "' argument for " + std::string(tool) + ": " +
           records::dump_json(value) + " is outside the range of a 32-bit integer";
}

// Malformed entries are skipped rather than failing the call. For example, [{"extensions": ["png",
// 3]}, {"name": "X"}] gives one filter named "Files" with the extension png.
std::vector<fw::DialogFilter> dialog_filters(const ParsedToolCall& call) {
    std::vector<fw::DialogFilter> filters;
    const json* list = argument(call, "filters");
    if (!list || !list->is_array())
        return filters;
    for (const auto& element : *list) {
        if (!element.is_object() || element.empty())
            continue;
        auto extensions = element.find("extensions");
        if (extensions == element.end() || !extensions->is_array())
            continue;
        fw::DialogFilter filter;
        auto name = element.find("name");
        filter.name =
            name != element.end() && name->is_string() ? name->get<std::string>() : "Files";
        for (const auto& extension : *extensions)
            if (extension.is_string())
                filter.extensions.push_back(extension.get<std::string>());
        // A filter whose extensions held no strings is dropped instead of being passed on empty.
        if (!filter.extensions.empty())
            filters.push_back(std::move(filter));
    }
    return filters;
}

// --- storing and reporting -----------------------------------------------------------------

struct ToolRun {
    // Everything an executor needs, held by reference: it must not outlive the execute_tool_call
    // frame that builds it.
    const ChatService& service;
    state::AppState& state;
    const TurnHost& host;
    const ParsedToolCall& call;
    ToolRunRecord& record;

    void store(std::string content) const {
        // Takes the conversation lock itself, so callers must not already hold it.
        std::lock_guard guard(state.conversation_lock);
        state.conversation->add_tool_message(call.id, std::move(content));
        // Set after the append, so the flag is true only once a reply is really in the
        // conversation. The turn loop relies on it to give a failed call exactly one reply.
        record.stored_reply = true;
    }
    void store_and_report(std::string content, json result) const {
        // The reply is stored, and the conversation lock released, before the event goes out.
        // Event delivery therefore never runs under that lock.
        store(std::move(content));
        emit_chat_stream_event(host.events, tool_result_event(call.id, std::move(result)));
    }
    // Emits the event only. An executor that wants its own error text in the conversation calls
    // store as well.
    void report_error(std::string_view error) const {
        emit_chat_stream_event(host.events, tool_error_event(call.id, error));
    }
};

// --- built-in tools ------------------------------------------------------------------------

Result<void> execute_web_search(const ToolRun& run) {
    auto& log = service_log();
    log.info("🔍 Executing web_search locally");
    auto query = text_argument(run.call, "query");
    // Nothing is stored on this path, so run_agentic_loop adds "Error: Missing 'query' argument
    // for web_search" as the reply.
    if (!query)
        return fail("Missing 'query' argument for web_search");

    // Held until the function returns, so store takes the conversation lock while the backend lock
    // is held. Taking the two in the opposite order elsewhere could deadlock.
    auto backend = run.service.azure_state->lock();
    auto response = azure::perform_web_search(run.service.user_id, *query, 5U, backend->client);
    if (!response) {
        const std::string& error = response.error().message;
        log.error("❌ Web search failed: {}", error);
        // Storing the error here marks the call as answered, which keeps the turn loop from adding
        // a second reply for the same id.
        run.store("Web search error: " + error);
        run.report_error(error);
        return fail("Web search failed: " + error);
    }
    log.info("✅ Web search completed with {} results", response->organic.size());
    run.store_and_report(records::write_search_response(*response), records::to_json(*response));
    return {};
}

Result<void> execute_rag_list_documents(const ToolRun& run) {
    service_log().info("📚 Executing rag_list_documents locally");
    auto backend = run.service.azure_state->lock();
    auto documents = backend->client.list_rag_documents(azure::Events{}, std::nullopt);
    // The backend's own message is not passed on; the stored reply becomes "Error: Failed to list
    // documents".
    if (!documents)
        return fail("Failed to list documents");
    // Starts as an explicit array so that an empty list is sent as [] and not as null.
    json result = json::array();
    for (const auto& document : *documents)
        result.push_back(records::to_json(document));
    run.store_and_report(records::write_document_list(*documents), std::move(result));
    return {};
}

Result<void> execute_rag_query_documents(const ToolRun& run) {
    auto& log = service_log();
    log.info("🧠 Executing rag_query_documents locally");
    auto query = text_argument(run.call, "query");
    if (!query)
        return fail("Missing 'query' argument for rag_query_documents");

    // Stays empty when no documentIds array was given. An array without usable integers gives a
    // present but empty list, so the client receives two different values for the two cases.
    std::optional<std::vector<std::int32_t>> document_ids;
    if (const json* ids = argument(run.call, "documentIds"); ids && ids->is_array()) {
        document_ids.emplace();
        // Elements that are no integer are skipped, but one that is too large fails the whole
        // call: [3, "x", 7] gives 3 and 7, while [3, 3000000000] is an error.
        for (const auto& element : *ids) {
            const auto id = read_i32(element);
            if (id.kind == IntegerKind::out_of_range)
                return fail(out_of_range_error("documentIds", element, "rag_query_documents"));
            if (id.kind == IntegerKind::value)
                document_ids->push_back(id.value);
        }
    }
    std::optional<std::int32_t> max_results;
    // A maxResults that is no integer, such as "10" or 2.5, is treated as not given.
    if (const json* max = argument(run.call, "maxResults")) {
        const auto value = read_i32(*max);
        if (value.kind == IntegerKind::out_of_range)
            return fail(out_of_range_error("maxResults", *max, "rag_query_documents"));
        if (value.kind == IntegerKind::value)
            max_results = value.value;
    }

    // Locked only after the arguments have been checked, so a bad call fails without waiting for
    // the backend.
    auto backend = run.service.azure_state->lock();
    auto answer = backend->client.query_rag_documents(*query, std::move(document_ids), max_results);
    if (!answer) {
        log.error("❌ RAG query failed: {}", answer.error().message);
        return fail("RAG query failed: " + answer.error().message);
    }
    // The event carries each 32-bit score widened to 64 bits, as the page reads numbers.
    json result = records::to_json(*answer);
    auto& sources = result["sources"];
    // Bounded by both lists, because the JSON sources are matched to the answer's sources by
    // position.
    for (std::size_t i = 0; i < answer->sources.size() && i < sources.size(); ++i) {
        const float score = answer->sources[i].relevance_score;
        // JSON has no NaN or infinity, so such a score becomes null. A finite one keeps its exact
        // float value: 0.1f is sent as 0.10000000149011612.
        sources[i]["relevanceScore"] =
            std::isfinite(score) ? json(static_cast<double>(score)) : json(nullptr);
    }
    // The stored text is written from the answer itself, so the score changes above affect the
    // event alone.
    run.store_and_report(records::write_rag_answer(*answer), std::move(result));
    return {};
}

// A cancelled dialog is a normal result, not an error: the model reads this object as the tool's
// reply and the turn goes on.
json cancelled(std::string_view message) {
    return {{"cancelled", true}, {"message", message}};
}

// Shared ending of both dialog tools: the same JSON is logged, stored as text and sent as the
// event.
Result<void> finish_dialog(const ToolRun& run, std::string_view tool, json result) {
    // Serialized first, because the result is moved into the event below.
    std::string content = records::dump_json(result);
    service_log().info("✅ {} result: {}", tool, content);
    run.store_and_report(std::move(content), std::move(result));
    return {};
}

Result<void> execute_file_browse(const ToolRun& run) {
    service_log().info("📂 Executing file_browse locally");
    fw::FileDialogOptions options{
        .title = text_argument(run.call, "title").value_or("Select File"),
        .filters = dialog_filters(run.call),
        .directory = std::nullopt,
        .file_name = std::nullopt,
    };
    const bool multiple = bool_argument(run.call, "multiple");
    const bool directory = bool_argument(run.call, "directory");
    json result;
    // Without a dialog plugin no picker can open, so the call gets the same reply as a user's
    // cancel.
    if (!run.host.dialogs) {
        result = cancelled(directory ? "User cancelled the folder selection."
                                     : "User cancelled the file selection.");
    } else if (directory) {
        // A folder request wins over multiple: with both flags true, a single folder is picked.
        auto path = run.host.dialogs->pick_folder(options, nullptr);
        result = path ? json{{"path", *path}} : cancelled("User cancelled the folder selection.");
    } else if (multiple) {
        auto paths = run.host.dialogs->pick_files(options, nullptr);
        result = paths ? json{{"paths", *paths}} : cancelled("User cancelled the file selection.");
    } else {
        auto path = run.host.dialogs->pick_file(options, nullptr);
        result = path ? json{{"path", *path}} : cancelled("User cancelled the file selection.");
    }
    return finish_dialog(run, "file_browse", std::move(result));
}

Result<void> execute_file_save_dialog(const ToolRun& run) {
    service_log().info("💾 Executing file_save_dialog locally");
    fw::FileDialogOptions options{
        .title = text_argument(run.call, "title").value_or("Save File"),
        .filters = dialog_filters(run.call),
        .directory = std::nullopt,
        .file_name = text_argument(run.call, "defaultPath"),
    };
    // Stays empty both when there is no dialog plugin and when the user cancels, so both lead to
    // the cancelled reply.
    std::optional<std::string> path;
    if (run.host.dialogs)
        path = run.host.dialogs->save_file(options, nullptr);
    json result = path ? json{{"path", *path}} : cancelled("User cancelled the save dialog.");
    return finish_dialog(run, "file_save_dialog", std::move(result));
}

using Executor = Result<void> (*)(const ToolRun&);
struct BuiltinTool {
    std::string_view name;
    Executor run;
};
// Searched by exact name before the tool server is tried, so a server tool with one of these names
// is not reached. A new entry must also be allowed by the tool policy to run.
constexpr BuiltinTool builtin_tools[] = {
    {"web_search", execute_web_search},
    {"rag_list_documents", execute_rag_list_documents},
    {"rag_query_documents", execute_rag_query_documents},
    {"file_browse", execute_file_browse},
    {"file_save_dialog", execute_file_save_dialog},
};

Result<void> execute_on_tool_server(const ToolRun& run) {
    auto& log = service_log();
    // The lookup may be an empty std::function, and calling that would throw. The returned
    // shared_ptr keeps the server alive during the call.
    auto server = run.service.tool_server ? run.service.tool_server(run.state) : nullptr;
    if (!server) {
        log.error("❌ MCP client not available for tool execution");
        // Returns without storing, so the turn loop writes "Error: MCP client not connected" as
        // the reply.
        return fail("MCP client not connected");
    }
    auto value = server->call_tool(run.call.name, run.call.arguments);
    if (!value) {
        const std::string& error = value.error().message;
        log.error("❌ Tool {} failed: {}", run.call.name, error);
        run.store("Error executing tool: " + error);
        run.report_error(error);
        return fail("Tool execution failed: " + error);
    }
    log.info("✅ Tool {} completed successfully", run.call.name);
    // Dumped in its own statement because the value is moved on the next line; argument evaluation
    // order would not guarantee that the dump came first.
    std::string content = records::dump_json(*value);
    run.store_and_report(std::move(content), std::move(*value));
    return {};
}

}  // namespace

// --- public steps --------------------------------------------------------------------------

json to_json(const ChatTurnResult& result) {
    return {{"success", result.success},
            {"content", result.content},
            {"tokens", to_json(result.tokens)},
            {"iterations", result.iterations}};
}

TurnHost turn_host(const fw::AppHandle& app) {
    // The dialogs pointer is borrowed from the app handle; the host does not own it.
    return TurnHost{.events = azure::Events(app), .dialogs = &app.dialogs()};
}

// Never fails itself. Bad argument text is kept as arguments_error, with arguments left as an
// empty object, so the call still gets a stored entry and a reply under its id.
ParsedToolCall parse_tool_call(const records::ToolCall& call) {
    ParsedToolCall parsed{.id = call.id, .name = call.function.name};
    auto arguments = records::parse_json(call.function.arguments);
    if (arguments) {
        parsed.arguments = std::move(*arguments);
    } else {
        parsed.arguments_error = "Invalid arguments for tool '" + call.function.name +
                                 "': not valid JSON (" + arguments.error().message + ")";
    }
    return parsed;
}

std::vector<ConversationMessage> history_for_request(
    const std::deque<ConversationMessage>& stored) {
    // Works on copies and leaves the stored history as it is. For example, user, assistant with
    // calls a and b, tool a, user becomes user, assistant, tool a, tool b with the "not run" text,
    // user.
    std::vector<ConversationMessage> out;
    out.reserve(stored.size());
    // Ids of the open assistant message's calls that have no reply yet, in call order.
    std::vector<std::string> open_calls;
    // Adds a placeholder reply for each id still open, in call order, directly after the replies
    // that do exist.
    auto close_open_calls = [&] {
        for (auto& id : open_calls)
            out.push_back({.role = "tool",
                           .content = std::string(not_run_text),
                           .tool_call_id = std::move(id)});
        // The ids were moved out above, so the list must be emptied before the next assistant
        // message fills it.
        open_calls.clear();
    };
    bool after_tool_calls = false;
    for (const auto& message : stored) {
        if (message.role == "tool") {
            // A tool message with no assistant call message before it answers nothing in the
            // request, so it is dropped.
            if (!after_tool_calls)
                continue;
            // Removes all entries equal to this id. A reply whose id matches no open call removes
            // nothing and is still passed on.
            if (message.tool_call_id)
                std::erase(open_calls, *message.tool_call_id);
            out.push_back(message);
            continue;
        }
        // Any message that is not a tool reply ends the block, so placeholders must go in before
        // it. This also happens for a system message, which is itself dropped further down.
        close_open_calls();
        if (message.role == "assistant" && message.tool_calls) {
            after_tool_calls = true;
            for (const auto& call : *message.tool_calls)
                open_calls.push_back(call.id);
        } else {
            after_tool_calls = false;
        }
        if (message.role == "system")
            continue;
        out.push_back(message);
    }
    // Covers a history that ends inside a tool block, where no later message triggers the closing.
    close_open_calls();
    return out;
}

records::ChatRequest build_chat_request(std::string_view system_prompt,
                                        const std::deque<ConversationMessage>& stored,
                                        const std::vector<ToolDefinitionFunction>& tools) {
    records::ChatRequest request;
    records::ChatRequestMessage lead;
    lead.role = "system";
    lead.content = std::string(system_prompt);
    request.messages.push_back(std::move(lead));
    // The returned vector lives for the whole loop and holds copies, so its strings can be moved
    // out without touching the stored conversation.
    for (auto& message : history_for_request(stored)) {
        records::ChatRequestMessage out;
        out.role = std::move(message.role);
        // Empty content is left unset instead of being sent as "", as happens for a reply that
        // consists only of tool calls.
        if (!message.content.empty())
            out.content = std::move(message.content);
        if (message.tool_calls) {
            out.tool_calls.emplace();
            for (auto& call : *message.tool_calls) {
                out.tool_calls->push_back(records::ToolCall{
                    .id = std::move(call.id),
                    .type = "function",
                    .function = {.name = std::move(call.name),
                                 .arguments = std::move(call.arguments)},
                });
            }
        }
        out.tool_call_id = std::move(message.tool_call_id);
        request.messages.push_back(std::move(out));
    }
    // With no tools the field stays unset rather than becoming an empty list.
    if (!tools.empty()) {
        request.tools.emplace();
        for (const auto& tool : tools) {
            request.tools->push_back(records::ToolDefinition{
                .type = "function",
                .function = {.name = tool.name,
                             .description = tool.description,
                             .parameters = tool.parameters},
            });
        }
    }
    return request;
}

Result<void> execute_tool_call(const ChatService& service, state::AppState& state,
                               const TurnHost& host, const ParsedToolCall& call,
                               ToolRunRecord& record) {
    auto& log = service_log();
    log.info("⚡ Executing tool: {} (id: {})", call.name, call.id);
    // Aggregate initialization: the order must match the order of ToolRun's members.
    const ToolRun run{service, state, host, call, record};

    // Loaded for each call and checked before the call event, so a refused tool produces an error
    // event without a preceding call event and never reaches an executor.
    const ToolPolicy policy = load_tool_policy();
    if (!is_tool_allowed(policy, call.name)) {
        const std::string message = "Tool '" + call.name + "' is not allowed by policy";
        log.error("{}", message);
        run.store(message);
        run.report_error(message);
        return fail("Tool not allowed");
    }
    emit_chat_stream_event(host.events, tool_call_event(call.id, call.name));

    // Checked after the policy and the call event but before dispatch, since the arguments are
    // only the default empty object here and a tool would run with wrong input.
    if (call.arguments_error) {
        log.error("❌ Tool {} failed: {}", call.name, *call.arguments_error);
        run.store("Error executing tool: " + *call.arguments_error);
        run.report_error(*call.arguments_error);
        return fail("Tool execution failed: " + *call.arguments_error);
    }
    for (const auto& builtin : builtin_tools)
        if (builtin.name == call.name)
            return builtin.run(run);
    return execute_on_tool_server(run);
}

// Affects services created afterwards: ChatService copies the lookup when it is constructed and
// keeps that copy.
void plug_tool_server(ToolServerLookup lookup) {
    std::lock_guard lock(plug_mutex);
    plugged_lookup = std::move(lookup);
}

ToolServerLookup plugged_tool_server() {
    std::lock_guard lock(plug_mutex);
    // Returned by value, so the caller can invoke the lookup without holding the mutex.
    return plugged_lookup;
}

Result<ChatTurnResult> run_agentic_loop(const ChatService& service, const TurnHost& host,
                                        const std::string& message, std::uint32_t max_iterations) {
    // Held until the whole turn has returned. A caller that already has this lock must use the
    // overload taking the state, or it would lock it twice.
    auto held = service.app_state->lock();
    return run_agentic_loop(service, *held, host, message, max_iterations);
}

Result<ChatTurnResult> run_agentic_loop(const ChatService& service, state::AppState& state,
                                        const TurnHost& host, const std::string& message,
                                        std::uint32_t max_iterations) {
    auto& log = service_log();
    log.info("💬 Chat - user: {}, message length: {}", service.user_id, message.size());

    // Built once, so all requests of the turn carry the same prompt and server status.
    const std::string prompt = build_system_prompt(state);
    log.info("✅ System prompt loaded ({} chars)", records::utf8_character_count(prompt));

    {
        std::lock_guard guard(state.conversation_lock);
        // Refused before anything is stored, so an oversized message never wipes the history.
        VELTO_TRY(state.conversation->add_user_message(message));
    }

    // The server may be null here, in which case a null pointer is passed on. It is needed only
    // for building the definitions; execute_on_tool_server looks it up again for each call.
    auto server = service.tool_server ? service.tool_server(state) : nullptr;
    const std::vector<ToolDefinitionFunction> tools = build_tool_definitions(server.get());
    server.reset();
    log.info("🔧 {} tools available", tools.size());

    // Adds up the usage of all requests in the turn: replies with 100 and 150 input tokens report
    // 250.
    TokenUsage sums;
    // The test against 0 stops the loop if the counter wraps, which it would with a limit of
    // 4294967295. A limit of 0 skips the loop and fails below, with the user message already
    // stored.
    for (std::uint32_t iteration = 1; iteration <= max_iterations && iteration != 0; ++iteration) {
        log.info("🔄 Agentic loop iteration {}/{}", iteration, max_iterations);

        records::ChatRequest request;
        {
            // The request is built under the lock and sent without it. Reading the history anew
            // each time brings in the tool replies of the previous iteration.
            std::lock_guard guard(state.conversation_lock);
            request = build_chat_request(prompt, state.conversation->messages(), tools);
        }

        VELTO_TRY(reply, [&]() -> Result<azure::ChatStreamResult> {
            // The lambda's scope releases the backend lock as soon as the reply is in. The web
            // search and document tools take that same lock later in this iteration and would
            // otherwise block on it.
            auto backend = service.azure_state->lock();
            return backend->client.send_chat_stream(host.events, std::move(request), iteration);
        }());

        sums.input_tokens += reply.input_tokens;
        sums.output_tokens += reply.output_tokens;
        sums.total_tokens += reply.total_tokens;

        // An empty call list counts as a final answer, just like an absent one.
        if (!reply.tool_calls || reply.tool_calls->empty()) {
            log.info("✅ Final answer received after {} iteration(s)", iteration);
            {
                std::lock_guard guard(state.conversation_lock);
                // The content is copied here because the returned result moves it afterwards.
                state.conversation->add_assistant_message(reply.content, std::nullopt);
            }
            emit_chat_stream_event(host.events, done_event(sums));
            return ChatTurnResult{.success = true,
                                  .content = std::move(reply.content),
                                  .tokens = sums,
                                  .iterations = iteration};
        }

        std::vector<ParsedToolCall> calls;
        calls.reserve(reply.tool_calls->size());
        for (const auto& call : *reply.tool_calls)
            calls.push_back(parse_tool_call(call));
        log.info("🛠️  {} tool call(s) requested", calls.size());
        {
            std::vector<ConversationToolCall> stored;
            stored.reserve(calls.size());
            for (const auto& call : calls) {
                // Text that failed to parse is stored as "{}", so later requests carry valid JSON
                // arguments for this call. The error itself reaches the model through the tool
                // reply.
                stored.push_back({.id = call.id,
                                  .name = call.name,
                                  .arguments = call.arguments_error
                                                   ? std::string("{}")
                                                   : records::dump_json(call.arguments)});
            }
            std::lock_guard guard(state.conversation_lock);
            // Must precede the tool replies: history_for_request drops tool messages that do not
            // follow an assistant message with calls.
            state.conversation->add_assistant_message(reply.content, std::move(stored));
        }

        // Calls run one after another and stop at the first failure. With calls a, b and c where b
        // fails, a keeps its result, b ends up with an error reply, c gets the "not run" text and
        // the turn returns b's error.
        for (std::size_t index = 0; index < calls.size(); ++index) {
            ToolRunRecord record;
            auto outcome = execute_tool_call(service, state, host, calls[index], record);
            if (outcome)
                continue;
            // Answer every call of this reply that has no reply yet, so the next request is
            // a valid exchange: the failed call with its error, the later ones as not run.
            std::lock_guard guard(state.conversation_lock);
            // Executors that store their own error text have set this flag; the others rely on
            // this line for their reply.
            if (!record.stored_reply)
                state.conversation->add_tool_message(calls[index].id,
                                                     "Error: " + outcome.error().message);
            for (std::size_t later = index + 1; later < calls.size(); ++later)
                state.conversation->add_tool_message(calls[later].id, std::string(not_run_text));
            return std::move(outcome).error();
        }
    }
    // The tool replies of the last iteration stay in the conversation, so a later turn can
    // continue from them.
    return fail("Max iterations (" + std::to_string(max_iterations) +
                ") reached without final answer");
}

}  // namespace velto::chat
