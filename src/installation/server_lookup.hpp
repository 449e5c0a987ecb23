#pragma once
// Where the companion tool server is: beside the running executable (server/velto-server),
// else the path that the machine-wide registry key SOFTWARE\Velto records as ServerPath.
// Installing the server when neither holds it is not done here yet; the lookup then fails.

#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::installation {

inline constexpr std::string_view server_executable_name = "velto-server";

// The server's full path, or an error text that the caller appends to its own message.
Result<std::string> find_or_install_server();

}  // namespace velto::installation
