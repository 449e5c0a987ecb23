#pragma once
// The desktop back end's options. `velto` links the shipped definition (no test behaviour);
// `velto-test`, the same main for the end-to-end tests, links the test hooks instead.

#include "framework/gtk/gtk_options.hpp"

namespace velto::app {

fw::GtkBackendOptions desktop_backend_options();

}  // namespace velto::app
