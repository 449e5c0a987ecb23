/*
 * Builds the list of tools offered to the model for one turn. build_tool_definitions takes the
 * server's tools first, repairs each schema in place with fix_tool_schema, appends the built-in
 * definitions, and filters last, so that one policy check covers both sources. The small helpers
 * at the top make the JSON Schema pieces that the built-in definitions are put together from. No
 * state is kept between calls: the list and the policy are made anew each time.
 */
#include "chat/tool_definitions.hpp"

#include "chat/log.hpp"
#include "chat/tool_policy.hpp"
#include "chat/tool_server.hpp"
#include "records/records.hpp"

namespace velto::chat {

namespace {

using json = nlohmann::json;

// The nested braces become a JSON object rather than an array because each inner pair starts with
// a string: text_argument("x") gives {"type": "string", "description": "x"}.
json text_argument(std::string_view description) {
    return {{"type", "string"}, {"description", description}};
}

// Takes both parts by value and moves them in. A tool without arguments passes json::object() and
// json::array(), since a default json value would be written as null.
json object_schema(json properties, json required) {
    return {{"type", "object"},
            {"properties", std::move(properties)},
            {"required", std::move(required)}};
}

// Schema of a list of {name, extensions} objects, both members required in each; file_browse and
// file_save_dialog share it and differ in their descriptions.
json filters_argument(std::string_view description, std::string_view extensions_description) {
    json filter = object_schema({{"name", text_argument("Display name for the filter")},
                                 {"extensions",
                                  {{"type", "array"},
                                   {"description", extensions_description},
                                   {"items", {{"type", "string"}}}}}},
                                json::array({"name", "extensions"}));
    return {{"type", "array"}, {"description", description}, {"items", std::move(filter)}};
}

}  // namespace

// Edits the value in place, parent before children. The recursion goes as deep as the schema is
// nested.
void fix_tool_schema(json& value) {
    if (value.is_array()) {
        for (auto& element : value)
            fix_tool_schema(element);
        return;
    }
    if (!value.is_object())
        return;
    auto type = value.find("type");
    // Just a plain string counts: a union such as ["array", "null"] is left alone even without
    // "items". The is_string test also matters when a property is itself called "type", because
    // its value is then an object and get_ref would throw on it.
    if (type != value.end() && type->is_string() &&
        type->get_ref<const std::string&>() == "array" && !value.contains("items")) {
        chat_log(service_target).info("🔧 Fixing array schema: adding missing 'items' property");
        // Inserted before the loop over the members starts, so the object does not change while it
        // is iterated. A second run finds "items" present and changes nothing.
        value["items"] = json{{"type", "object"}, {"additionalProperties", true}};
    }
    // Walks all members, not just "properties", so schemas nested under keywords such as "anyOf"
    // are reached too. The "items" added above is also visited and stays as it is, its type being
    // "object".
    for (auto& member : value.items())
        fix_tool_schema(member.value());
}

// The policy compares these names, lower-cased. None of them starts with "gen_", so under an
// allowlist each has to be listed to be offered. These schemas do not go through fix_tool_schema,
// so every array argument must spell out its "items" here.
std::vector<ToolDefinitionFunction> builtin_tool_definitions() {
    std::vector<ToolDefinitionFunction> list;
    list.push_back({
        .name = "web_search",
        .description =
            "Search the internet for CURRENT, real-time information. REQUIRED for: current events, "
            "news, politics (presidents, elections), sports scores, weather, time, stock prices, "
            "or "
            "ANY information that changes over time. Use this whenever the user asks about NOW, "
            "RECENT, CURRENT, or LATEST information. You MUST use this tool - do not say you "
            "cannot "
            "access the web.",
        .parameters = object_schema(
            {{"query", text_argument("The search query. Be specific and use keywords that will "
                                     "help find relevant results.")}},
            json::array({"query"})),
    });
    list.push_back({
        .name = "rag_list_documents",
        .description =
            "List uploaded RAG documents available to the current user/company. Use this if you "
            "need to see what documents exist (titles/ids/status) before doing retrieval.",
        .parameters = object_schema(json::object(), json::array()),
    });
    // Only "query" is required. The two optional arguments also accept null through a union type,
    // so the model may either leave them out or send null.
    list.push_back({
        .name = "rag_query_documents",
        .description =
            "Query the user's uploaded documents using RAG (retrieval augmented generation). "
            "Returns an answer plus sources (document title, page/section, snippet, relevance). "
            "Use "
            "this for questions that should be answered from the uploaded PDFs/standards/handbooks "
            "rather than general knowledge.",
        .parameters = object_schema(
            {{"query", text_argument("The user's question to answer using uploaded documents.")},
             {"documentIds",
              {{"type", json::array({"array", "null"})},
               {"description",
                "Optional list of specific document IDs to search within. Null means search all "
                "documents."},
               {"items", {{"type", "integer"}}}}},
             {"maxResults",
              {{"type", json::array({"integer", "null"})},
               {"description", "Optional max number of source chunks to retrieve (default 5)."}}}},
            json::array({"query"})),
    });
    // Nothing is required, so an empty argument object is a valid call.
    list.push_back({
        .name = "file_browse",
        .description =
            "Open a native file browser dialog so the user can select one or more files or a "
            "folder. Returns the selected file path(s). Use this when the user wants to pick a "
            "file to open, import, or provide as input \u2014 never ask the user to type or paste "
            "a file path manually.",
        .parameters = object_schema(
            {{"title", text_argument("Title for the file browser dialog window")},
             {"filters",
              filters_argument(
                  R"(File type filters, e.g. [{"name": "SolidWorks Parts", "extensions": ["sldprt"]}])",
                  R"(File extensions without dots, e.g. ["sldprt", "sldasm"])")},
             {"multiple",
              {{"type", "boolean"},
               {"description", "Allow selecting multiple files. Defaults to false."}}},
             {"directory",
              {{"type", "boolean"},
               {"description", "Select a folder instead of files. Defaults to false."}}}},
            json::array()),
    });
    list.push_back({
        .name = "file_save_dialog",
        .description =
            "Open a native save-file dialog so the user can choose where to save a file. Returns "
            "the chosen file path. Use this when the user wants to pick a destination for saving "
            "or exporting.",
        .parameters = object_schema(
            {{"title", text_argument("Title for the save dialog window")},
             {"defaultPath", text_argument("Suggested default file name or full path")},
             {"filters",
              filters_argument(
                  R"(File type filters, e.g. [{"name": "Excel Files", "extensions": ["xlsx"]}])",
                  "File extensions without dots")}},
            json::array()),
    });
    return list;
}

// A null server skips the first part only; the built-in tools and the policy apply either way.
std::vector<ToolDefinitionFunction> build_tool_definitions(ToolServer* server) {
    auto& log = chat_log(service_target);
    std::vector<ToolDefinitionFunction> list;
    if (server) {
        // get_tools returns its own copy, which lives until the loop ends, so the members can be
        // moved out of it without touching the server's list.
        for (auto& tool : server->get_tools()) {
            json schema = std::move(tool.input_schema);
            fix_tool_schema(schema);
            // Logged before the push below, which moves the name away.
            log.info("✅ Tool '{}' schema validated/fixed", tool.name);
            list.push_back({.name = std::move(tool.name),
                            .description = std::move(tool.description),
                            .parameters = std::move(schema)});
        }
    }
    for (auto& builtin : builtin_tool_definitions())
        list.push_back(std::move(builtin));

    // Loaded once per call and applied to the whole list; erase_if keeps the order of what
    // remains. With the fallback policy, for example, web_search stays, along with server tools
    // whose names start with "gen_", and the other four built-in tools go.
    const ToolPolicy policy = load_tool_policy();
    std::erase_if(list, [&](const ToolDefinitionFunction& entry) {
        return !is_tool_allowed(policy, entry.name);
    });
    log.info("🔧 {} tools available after policy filtering", list.size());
    return list;
}

}  // namespace velto::chat
