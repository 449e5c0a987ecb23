#pragma once
// The callback server's log targets.

#include <spdlog/spdlog.h>

namespace velto::auth_server {

spdlog::logger& log();       // Velto::auth_server
spdlog::logger& http_log();  // Velto::auth_server::http: the HTTP layer's own diagnostics

}  // namespace velto::auth_server
