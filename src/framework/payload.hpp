#pragma once
// The two forms a command's arguments (and a plugin's answer) take on the bridge: a JSON value
// or raw bytes; and the headers a call may carry beside them.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace velto::fw {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<json, Bytes>;
// A call's request headers, names in lower case: how a bytes call passes its other arguments
// (the payload being the bytes themselves). A back end adds headers of its own transport too.
using Headers = std::map<std::string, std::string, std::less<>>;

}  // namespace velto::fw
