#pragma once
// An event as the framework queues it for the pages, and as the headless back end hands it on.

#include <cstdint>
#include <optional>
#include <string>

#include "framework/payload.hpp"

namespace velto::fw {

// One event as it reaches the page: {event, payload, id} plus an optional target window.
struct Event {
    std::string name;
    json payload;
    std::uint64_t id = 0;               // increasing per application
    std::optional<std::string> target;  // a window label; absent: every window
};

}  // namespace velto::fw
