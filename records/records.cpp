/*
 * Binds the generic record templates to concrete types, so that callers get ordinary functions for
 * chat, JSON-RPC, document, RAG and search data. The readers pass a failure on as a Result, except
 * the tool-list one, which drops what it cannot read; the writers return a new string. Nothing is
 * kept between calls, and a JsonReader passed in carries its own position.
 */
#include "records/records.hpp"

namespace velto::records {

std::string write_chat_request(const ChatRequest& request) {
    return to_text(request);
}

// Uses read_value because read accepts only a record, and this is an optional list.
Result<std::optional<std::vector<ToolCall>>> read_tool_calls(JsonReader& reader) {
    return read_value<std::optional<std::vector<ToolCall>>>(reader);
}

Result<ToolCallFunction> read_tool_call_function(JsonReader& reader) {
    return read<ToolCallFunction>(reader);
}

std::string write_jsonrpc_request(const JsonRpcRequest& request) {
    return to_text(request);
}

Result<std::optional<JsonRpcError>> read_jsonrpc_error(JsonReader& reader) {
    return read_value<std::optional<JsonRpcError>>(reader);
}

Result<Tool> read_mcp_tool(const json& element) {
    return from_json<Tool>(element);
}

std::vector<Tool> read_mcp_tools(const json& tools) {
    std::vector<Tool> out;
    // Anything but an array, null included, gives the same empty list as an array without a usable
    // tool.
    if (!tools.is_array())
        return out;
    for (const json& element : tools) {
        // A failed element's message is dropped here; call read_mcp_tool directly to see why one
        // does not read.
        if (auto tool = read_mcp_tool(element))
            out.push_back(std::move(tool).value());
    }
    return out;
}

Result<DocumentListResponse> read_document_list(std::string_view body) {
    return from_text<DocumentListResponse>(body);
}

std::string write_document_list(const std::vector<DocumentSummary>& documents) {
    std::string out;
    // to_text takes only records, so the list goes through Io directly and comes out as a bare
    // array, without a "documents" key around it.
    detail::Io<std::vector<DocumentSummary>>::write(out, documents);
    return out;
}

Result<RagQueryResponse> read_rag_answer(std::string_view body) {
    return from_text<RagQueryResponse>(body);
}

Result<std::vector<SourceReference>> read_source_references(JsonReader& reader) {
    return read_value<std::vector<SourceReference>>(reader);
}

std::string write_rag_answer(const RagQueryResponse& answer) {
    return to_text(answer);
}

Result<std::vector<SearchResult>> read_search_results(JsonReader& reader) {
    return read_value<std::vector<SearchResult>>(reader);
}

std::string write_search_response(const SearchResponse& response) {
    return to_text(response);
}

}  // namespace velto::records
