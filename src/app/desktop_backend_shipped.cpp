/*
 * Supplies the back end's options with every field at its default.
 */
#include "app/desktop_backend.hpp"

namespace velto::app {

fw::GtkBackendOptions desktop_backend_options() {
    return {};
}

}  // namespace velto::app
