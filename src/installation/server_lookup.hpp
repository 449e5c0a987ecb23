#pragma once
// Where the companion tool server is, installing it when it is nowhere. Looked for in order:
//   1. beside the running executable: server/velto-server
//   2. the absolute path recorded as ServerPath in the machine-wide key SOFTWARE\Velto (only
//      from a store that no user but root can change)
//   3. the install folder: <Program Files>/Velto/server/velto-server
//   4. the fixed default: /opt/Velto/velto-server
// When none holds it, the server is installed into the install folder's server folder and
// recorded under SOFTWARE\Velto. Installations are serialised within the process; a caller
// that waited for another one's installation looks again first.

#include <functional>
#include <string>
#include <string_view>

#include "installation/directories.hpp"
#include "records/result.hpp"

namespace velto::installation {

inline constexpr std::string_view registry_key = "SOFTWARE\\Velto";

// Points at which a test can hold callers, to run two installations at once.
struct InstallHooks {
    std::function<void()> waiting;     // found nothing; about to wait for the installation lock
    std::function<void()> installing;  // holds the lock, found nothing again; about to install
};

// The server's full path, or an error text that the caller appends to its own message.
Result<std::string> find_or_install_server();
Result<std::string> find_or_install_server(const Places& places, const InstallHooks& hooks = {});

// Creates the install and server folders, puts the server's files there, records them.
Result<std::string> install_server(const Places& places = Places::of_this_process());

// Writes InstallPath, ServerPath, Version and InstallDate under SOFTWARE\Velto.
Result<void> create_registry_entries(std::string_view install_dir);

}  // namespace velto::installation
