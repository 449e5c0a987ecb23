#pragma once
// What the chat turn needs of the CAD tool server: its current tool list and a tool call. The
// tool server client implements it and the assembly plugs it in; tests use an in-process fake.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "records/result.hpp"

namespace velto::records {
struct Tool;
}

namespace velto::chat {

class ToolServer {
public:
    virtual ~ToolServer() = default;
    // A copy of the tools the last listing reported, in the server's order. Never fails.
    virtual std::vector<records::Tool> get_tools() = 0;
    // Runs one tool; answers the server's result value unchanged, or an error text.
    virtual Result<nlohmann::json> call_tool(const std::string& name,
                                             const nlohmann::json& arguments) = 0;
};

}  // namespace velto::chat
