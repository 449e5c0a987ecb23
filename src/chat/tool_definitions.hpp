#pragma once
// The tools offered to the model in one chat turn: the tool server's tools with repaired
// schemas, then the five built-in tools, filtered by the tool policy.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/records.hpp"

namespace velto::chat {

class ToolServer;

// One offered tool {name, description, parameters}.
using ToolDefinitionFunction = records::ToolDefinitionFunction;

// Gives every object whose "type" is the string "array" and that has no "items" the member
// "items": {"type": "object", "additionalProperties": true}, at any depth.
void fix_tool_schema(nlohmann::json& value);

// web_search, rag_list_documents, rag_query_documents, file_browse, file_save_dialog.
std::vector<ToolDefinitionFunction> builtin_tool_definitions();

// `server` may be null (no tool server connected).
std::vector<ToolDefinitionFunction> build_tool_definitions(ToolServer* server);

}  // namespace velto::chat
