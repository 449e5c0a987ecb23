#pragma once
// This application's context: its identity, window, page policy, plugins' settings and the
// embedded page, fixed at build time (the record itself is the framework's, framework/context.hpp).

#include "framework/context.hpp"

namespace velto::app {

// Fixed data only, no files, no environment. Defined in the velto_app_context library, which
// also carries the embedded page.
fw::AppContext create_app_context();

}  // namespace velto::app
