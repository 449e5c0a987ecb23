#pragma once
// The two start-up records the page can fetch: the process arguments and the sign-in deep link
// found among them. Both are managed state (fw::Shared) written only during set-up.

#include <optional>
#include <string>
#include <vector>

#include "framework/runtime.hpp"

namespace velto::app {

struct StartupArgs {
    std::vector<std::string> args;  // program path first
};
using StartupArgsState = fw::Shared<StartupArgs>;

struct StartupDeepLink {
    std::optional<std::string> link;  // exactly as given on the command line
};
using StartupDeepLinkState = fw::Shared<StartupDeepLink>;

}  // namespace velto::app
