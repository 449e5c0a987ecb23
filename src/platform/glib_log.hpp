#pragma once
// The GLib side of logging; the loggers themselves live in platform/log.hpp.

namespace velto::platform {

// Sends GLib's own log records (GTK, WebKit, GIO) through the same filter, with the log domain
// as the target ("GLib" when there is none). Idempotent; call after init_logging and before
// the first GLib call. Lives in velto_log_glib so the headless build needs no GLib.
void route_glib_logs();

}  // namespace velto::platform
