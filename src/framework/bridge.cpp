/*
 * Builds the scripts that start the page's side of the bridge and deliver one event to it. The
 * bridge source is called as a function, with the transport pasted in as code and the label as a
 * quoted string.
 */
#include <string>

#include "framework/backend.hpp"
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

std::string event_script(const Event& event) {
    json message = {{"event", event.name}, {"payload", event.payload}, {"id", event.id}};
    if (event.target) message["target"] = *event.target;
    std::string out = "window.__VELTO_IPC__ && window.__VELTO_IPC__.dispatch(";
    records::write_json(out, message);
    out += ");";
    return out;
}

}  // namespace velto::fw
