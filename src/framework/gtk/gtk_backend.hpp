#pragma once
// The desktop back end: GTK 3 windows with a WebKitGTK view each. Callers see only fw::Backend;
// no GTK or WebKit header leaks out of this folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"

namespace velto::fw {

// The application name WebDriver's "browserName" capability must match under the switch.
inline constexpr const char* gtk_automation_name = "velto";

// What stands in for native dialogs, window dragging and the desktop opener in the test
// variant: only test_hooks.cpp implements it, and the shipped executable links none.
class GtkTestDoubles {
public:
    virtual ~GtkTestDoubles() = default;
    // What a double did instead of the real thing, one line ("drag main", "alert main: text",
    // "pick_file main: CAD Files(*.sldprt ...)", ...).
    virtual void record(std::string line) = 0;
    // The file-dialog double's next answer; nothing answers "cancelled".
    virtual std::optional<std::string> next_dialog_answer() = 0;
};

// The shipped executable passes none of these: only the test variant (test_hooks.hpp) builds
// them from its environment.
struct GtkBackendOptions {
    // When given: WebKitWebDriver may drive the main view, and native dialogs, window dragging
    // and the desktop opener are these doubles.
    std::shared_ptr<GtkTestDoubles> test_doubles;
    // With the doubles: the desktop opener is the real one all the same.
    bool system_opener = false;
};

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
