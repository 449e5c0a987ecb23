#include "chat/azure_api/search.hpp"

#include <spdlog/spdlog.h>

namespace velto::azure {

namespace {

// The module's logger; the shell registers it by name, a bare run falls back to the default.
spdlog::logger& search_log() {
    if (auto logger = spdlog::get("Velto::chat::search"))
        return *logger;
    return *spdlog::default_logger();
}

}  // namespace

Result<records::SearchResponse> perform_web_search(const std::string& /*user_id*/,
                                                   const std::string& query,
                                                   std::optional<std::uint32_t> count,
                                                   const AzureApiClient& client) {
    search_log().info("🔍 Web search requested for query: {}", query);
    auto answer = client.send_search_request(query, count);
    if (!answer) {
        search_log().error("Azure API search failed: {}", answer.error().message);
        return fail("Search request failed: " + answer.error().message);
    }
    search_log().info("✅ Web search completed successfully with {} results",
                      answer->organic.size());
    return answer;
}

}  // namespace velto::azure
