#include "mcp/request.hpp"

#include "records/json.hpp"

namespace velto::mcp {

std::string request_line(const Request& request) {
    if (request.params)
        return records::write_jsonrpc_request(request);
    // Without params the member is left out rather than written as null.
    std::string line = "{\"jsonrpc\":";
    records::write_string(line, request.jsonrpc);
    line += ",\"id\":";
    records::write_json(line, request.id ? *request.id : json());
    line += ",\"method\":";
    records::write_string(line, request.method);
    line += "}";
    return line;
}

}  // namespace velto::mcp
