/*
 * Builds the HTTP options of update requests: 30 seconds for connecting, 30 for a stall, and the
 * caller's body limit.
 */
#include "update/requests.hpp"

#include <chrono>

namespace velto::update {

platform::HttpOptions update_http_options(std::optional<std::uint64_t> max_body) {
    return platform::HttpOptions{.connect_timeout = std::chrono::seconds(30),
                                 .stall_timeout = std::chrono::seconds(30),
                                 .max_body_bytes = max_body};
}

}  // namespace velto::update
