#pragma once
// The five sign-in callback commands of the page: start, stop, status, callback URL and the
// authorization-code exchange.

#include <span>

#include "framework/command.hpp"

namespace velto::auth_server {

fw::CommandTable auth_server_commands();

}  // namespace velto::auth_server
