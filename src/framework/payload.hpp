#pragma once
// The two forms a command's arguments (and a plugin's answer) take on the bridge: a JSON value
// or raw bytes.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

namespace velto::fw {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<json, Bytes>;

}  // namespace velto::fw
