#pragma once
// How the update's requests (the manifest, the package) go over HTTP.

#include <cstdint>
#include <optional>

#include "platform/http.hpp"

namespace velto::update {

// Every update request: no redirects (the layer never follows them), a bounded connect and a
// stalled transfer aborted.
platform::HttpOptions update_http_options(std::optional<std::uint64_t> max_body);

}  // namespace velto::update
