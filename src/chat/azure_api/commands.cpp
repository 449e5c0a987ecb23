/*
 * Turns each request from the web interface into one operation on the shared backend client, and
 * the client's answer back into JSON. A handler checks its payload, obtains the client state that
 * its table entry has locked, calls the client and converts the result. The first step that fails
 * ends the handler, and its error becomes the command's error. The handlers keep nothing between
 * calls: what persists, such as the stored token, lives in the client.
 */
#include "chat/azure_api/commands.hpp"

#include "chat/azure_api/client.hpp"
#include "chat/azure_api/sanitize.hpp"
#include "chat/azure_api/search.hpp"
#include "records/result.hpp"

namespace velto::azure {

namespace {

using fw::Call;

// The managed state, locked for the call by its table entry; read after the payload arguments.
Result<AzureApiState*> api_state(Call& call, std::string_view key = "state") {
    // Returns the state already locked for this call and takes no lock here. The search command
    // passes its own key, while the other handlers use the default.
    return call.held<SharedAzureApiState>(key);
}

Result<json> get_documents(Call& call) {
    VELTO_TRY(request_id, call.args().optional<std::string>("requestId"));
    VELTO_TRY(api, api_state(call));
    // An Events built from the application handle always has a target, so the presence of
    // requestId alone decides whether progress is emitted.
    VELTO_TRY(list, api->client.list_rag_documents(Events(call.app()), std::move(request_id)));
    // Starting from an array makes an empty library come back as [] instead of null.
    json out = json::array();
    for (const auto& document : list)
        out.push_back(records::to_json(document));
    return out;
}

Result<json> upload_document(Call& call) {
    VELTO_TRY(base64, call.args().read<std::string_view>("fileBytesBase64"));
    VELTO_TRY(metadata, call.args().read<records::DocumentMetadata>("metadata"));
    VELTO_TRY(request_id, call.args().optional<std::string>("requestId"));
    VELTO_TRY(api, api_state(call));
    // Decoding comes after the state lookup, so if both would fail, the lookup's error is the one
    // returned.
    VELTO_TRY(bytes, decode_base64(base64));
    VELTO_TRY(answer, api->client.upload_rag_document(Events(call.app()), std::move(bytes),
                                                      metadata, std::move(request_id)));
    return records::to_json(answer);
}

Result<json> delete_document(Call& call) {
    VELTO_TRY(id, call.args().read<std::int32_t>("documentId"));
    VELTO_TRY(api, api_state(call));
    VELTO_TRY(api->client.delete_document(id));
    // Success carries no data; null stands for it.
    return json(nullptr);
}

Result<json> query_documents(Call& call) {
    VELTO_TRY(query, call.args().read<std::string>("query"));
    VELTO_TRY(ids, call.args().optional<std::vector<std::int32_t>>("documentIds"));
    VELTO_TRY(max_results, call.args().optional<std::int32_t>("maxResults"));
    VELTO_TRY(api, api_state(call));
    VELTO_TRY(answer,
              api->client.query_rag_documents(std::move(query), std::move(ids), max_results));
    return records::to_json(answer);
}

Result<json> check_rag_health(Call& call) {
    VELTO_TRY(api, api_state(call));
    VELTO_TRY(healthy, api->client.check_rag_health());
    // False is a successful result, given when the backend replied with a status outside 200 to
    // 299. A missing token or a failed connection leaves through the error path above instead.
    return json(healthy);
}

Result<json> search_web(Call& call) {
    VELTO_TRY(user_id, call.args().read<std::string>("userId"));
    VELTO_TRY(query, call.args().read<std::string>("query"));
    VELTO_TRY(count, call.args().optional<std::uint32_t>("numResults"));
    VELTO_TRY(api, api_state(call, "azureState"));
    VELTO_TRY(answer, perform_web_search(user_id, query, count, api->client));
    return records::to_json(answer);
}

Result<json> azure_api_set_auth_token(Call& call) {
    VELTO_TRY(token, call.args().read<std::string>("token"));
    VELTO_TRY(api, api_state(call));
    // A refused token ends the command with an error; null is returned only once the client has
    // accepted it.
    VELTO_TRY(api->client.set_auth_token(std::move(token)));
    return json(nullptr);
}

Result<json> azure_api_get_auth_token(Call& call) {
    VELTO_TRY(api, api_state(call));
    auto token = api->client.current_auth_token();
    // Having no token is a normal answer, given as null, not an error.
    return token ? json(*token) : json(nullptr);
}

Result<json> azure_api_get_usage_stats(Call& call) {
    VELTO_TRY(api, api_state(call));
    VELTO_TRY(usage, api->client.get_usage_stats());
    return records::to_json(usage);
}

Result<json> azure_api_execute_tool(Call& call) {
    VELTO_TRY(tool_name, call.args().read<std::string>("toolName"));
    VELTO_TRY(action, call.args().read<std::string>("action"));
    // The parameters stay as raw JSON and go to the client without any check of their shape here.
    VELTO_TRY(parameters, call.args().read<json>("parameters"));
    VELTO_TRY(api, api_state(call));
    return api->client.execute_remote_tool(tool_name, action, parameters);
}

// Each works on the state from start to end: it waits for the lock in the lock's queue, not on
// a thread of its own (a chat turn holds it across each backend request).
constexpr auto azure_state = fw::holds<SharedAzureApiState>;

// Pairs each command name with its handler. A new entry needs azure_state as well, because the
// handlers take no lock themselves and rely on the entry for it.
const fw::Command k_commands[] = {
    {"get_documents", fw::Runs::task, &get_documents, azure_state},
    {"upload_document", fw::Runs::task, &upload_document, azure_state},
    {"delete_document", fw::Runs::task, &delete_document, azure_state},
    {"query_documents", fw::Runs::task, &query_documents, azure_state},
    {"check_rag_health", fw::Runs::task, &check_rag_health, azure_state},
    {"search_web", fw::Runs::task, &search_web, azure_state},
    {"azure_api_set_auth_token", fw::Runs::task, &azure_api_set_auth_token, azure_state},
    {"azure_api_get_auth_token", fw::Runs::task, &azure_api_get_auth_token, azure_state},
    {"azure_api_get_usage_stats", fw::Runs::task, &azure_api_get_usage_stats, azure_state},
    {"azure_api_execute_tool", fw::Runs::task, &azure_api_execute_tool, azure_state},
};

}  // namespace

fw::CommandTable azure_api_commands() {
    // The array has static storage, so a table that merely refers to it stays valid after the
    // return.
    return k_commands;
}

}  // namespace velto::azure
