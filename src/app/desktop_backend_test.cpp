/*
 * Supplies back end options that the test hooks take from the environment.
 */
#include "app/desktop_backend.hpp"

#include "framework/gtk/test_hooks.hpp"

namespace velto::app {

fw::GtkBackendOptions desktop_backend_options() {
    return fw::gtk_test_options_from_environment();
}

}  // namespace velto::app
