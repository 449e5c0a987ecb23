#pragma once
// The desktop back end: GTK 3 windows with a WebKitGTK view each. Callers get it as an opaque
// fw::Backend to build the application on; no GTK or WebKit header leaks out of this folder.

#include <memory>
#include <string>
#include <string_view>

#include "framework/gtk/gtk_options.hpp"

namespace velto::fw {

class Backend;

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// The process settings the back end needs before its first window: whether its windows
// composite (compositing.hpp; the display's GL is probed for it), the engine choices only the
// environment carries (the web process inherits them; a value the user set is kept), and large
// buffers, such as a call's payload, given back to the system when freed. Call while the
// process has one thread.
void prepare_gtk_process();

// The shell glob patterns that make GTK's (case-sensitive) filter match `extension` in any
// letter case: "pdf" -> "*.[pP][dD][fF]"; "*" -> "*".
std::string gtk_case_insensitive_pattern(std::string_view extension);

}  // namespace velto::fw
