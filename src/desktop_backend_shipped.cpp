/*
 * Supplies the GTK backend's options with every one at its default.
 */
#include "desktop_backend.hpp"

namespace velto {

fw::GtkBackendOptions desktop_backend_options() { return {}; }

}  // namespace velto
