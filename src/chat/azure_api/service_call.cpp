/*
 * Reads a response body for the failure paths; a body that reads as empty gives an empty string,
 * not the fallback.
 */
#include "chat/azure_api/service_call.hpp"

#include "records/utf8.hpp"

namespace velto::azure {

std::string body_or(platform::HttpResponse& response, std::string_view fallback) {
    auto body = response.read_all();
    if (!body)
        return std::string(fallback);
    return records::utf8_lossy(body.value());
}

}  // namespace velto::azure
