#pragma once
// Web search through the backend, with its log lines (logger "Velto::chat::search").

#include <cstdint>
#include <optional>
#include <string>

#include "chat/azure_api/client.hpp"

namespace velto::azure {

// The caller holds the AzureApiState lock. `user_id` is accepted and not used. Failures are
// "Search request failed: " followed by the client's message.
Result<records::SearchResponse> perform_web_search(const std::string& user_id,
                                                   const std::string& query,
                                                   std::optional<std::uint32_t> count,
                                                   const AzureApiClient& client);

}  // namespace velto::azure
