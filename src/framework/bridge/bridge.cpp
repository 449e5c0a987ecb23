/*
 * Builds the page scripts that start the bridge and deliver events, singly or as a batch. Both
 * event scripts share write_message, which writes the JSON straight into the script text, and both
 * do nothing in a page where the bridge object is absent.
 */
#include <deque>
#include <string>

#include "framework/detail/backend.hpp"
#include "records/json.hpp"

namespace velto::fw {

namespace detail {
extern const std::string_view ipc_bridge_source;
}

std::string bridge_script(std::string_view transport, std::string_view window_label) {
    std::string out(detail::ipc_bridge_source);
    out += "(";
    out += transport;
    out += ", ";
    records::write_string(out, window_label);
    out += ");\n";
    return out;
}

namespace {

void write_message(std::string& out, const Event& event) {
    out += "{\"event\":";
    records::write_string(out, event.name);
    out += ",\"id\":";
    out += std::to_string(event.id);
    out += ",\"payload\":";
    records::write_json(out, event.payload);
    if (event.target) {
        out += ",\"target\":";
        records::write_string(out, *event.target);
    }
    out += "}";
}

}  // namespace

std::string event_script(const Event& event) {
    std::string out = "window.__VELTO_IPC__ && window.__VELTO_IPC__.dispatch(";
    write_message(out, event);
    out += ");";
    return out;
}

// Events aimed at another window are left out, while those without a target go to every window.
// For "main", a queue with targets none, "other" and "main" gives two messages in queue order.
std::string events_script(const std::deque<Event>& events, std::string_view window_label) {
    // One evaluation for the lot: each one costs a trip to the web process, which dominates
    // when many events are queued.
    std::string out = "window.__VELTO_IPC__ && [";
    bool first = true;
    for (const auto& event : events) {
        if (event.target && *event.target != window_label)
            continue;
        if (!first)
            out += ",";
        first = false;
        write_message(out, event);
    }
    out += "].forEach((m) => window.__VELTO_IPC__.dispatch(m));";
    // Still true when no event was for this window; the empty text then tells the caller there is
    // nothing to evaluate.
    return first ? std::string() : out;
}

}  // namespace velto::fw
