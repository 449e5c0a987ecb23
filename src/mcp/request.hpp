#pragma once
// A request to the tool server as it goes on the wire, and as the log shows it.

#include <string>

#include "records/records.hpp"

namespace velto::mcp {

// One outgoing request. The client sets an id of the form "req_{n}" on every request it builds.
using Request = records::JsonRpcRequest;

// The request line, without its line feed: members jsonrpc, id, method and, when present,
// params, in this order; compact JSON. Absent params are left out, never written as null.
std::string request_line(const Request& request);

}  // namespace velto::mcp
