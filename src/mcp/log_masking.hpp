#pragma once
// What the tool server client's log shows of secrets: the names the shared rule set calls
// secret (platform/secret_mask.hpp) lose their values, in JSON, in argument lists and in any
// line that repeats a value given on the command line.

#include <string>
#include <string_view>
#include <vector>

#include "records/json.hpp"
#include "records/records.hpp"

namespace velto::mcp {

// The request line with params.arguments masked, a text "apiKey" there in its partial form.
std::string format_request_for_log(const records::JsonRpcRequest& request);
// "abcd" + "*" x max(L-8, 8) + last 4 for keys of 9+ bytes, "*" x L for 1..8 bytes. The cuts
// move to character boundaries, so the result is always valid UTF-8.
std::string mask_api_key(std::string_view key);

// For log lines: the list with the value of every secret option ("--password" and the next
// element, "--password=...") replaced by "***".
std::vector<std::string> mask_password_args(const std::vector<std::string>& args);
// A copy of a JSON value for logs: members under secret names become "***", string lists as
// above, a lone "--password=..." text "--password=***".
records::json mask_secrets(const records::json& value);

// The values of the secret options in `args`, to hide wherever a log line repeats them.
std::vector<std::string> secret_values(const std::vector<std::string>& args);
// The text with every occurrence of each secret replaced by "***".
std::string hide_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace velto::mcp
