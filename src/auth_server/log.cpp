/*
 * Ties the callback server's two log names to the loggers of the shared logging layer.
 */
#include "auth_server/log.hpp"

#include "platform/log.hpp"

namespace velto::auth_server {

spdlog::logger& log() {
    return velto::log("Velto::auth_server");
}
spdlog::logger& http_log() {
    return velto::log("Velto::auth_server::http");
}

}  // namespace velto::auth_server
