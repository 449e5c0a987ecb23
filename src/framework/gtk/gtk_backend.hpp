#pragma once
// The desktop back end: GTK 3 windows with a WebKitGTK view each. Callers see only fw::Backend;
// no GTK or WebKit header leaks out of this folder.

#include <memory>
#include <string>
#include <vector>

#include "framework/backend.hpp"

namespace velto::fw {

// The application name WebDriver's "browserName" capability must match under the switch.
inline constexpr const char* gtk_automation_name = "velto";

// The shipped executable passes none of these: only the test variant (test_hooks.hpp) reads
// them from its environment.
struct GtkBackendOptions {
    // Lets WebKitWebDriver drive the main view and swaps native dialogs, window dragging and
    // the desktop opener for recorded test doubles.
    bool test_switch = false;
    // Answers of the file-dialog double under the switch, taken in order; an empty text or an
    // exhausted list answers "cancelled".
    std::vector<std::string> dialog_answers;
};

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// What the test doubles saw, one line each ("drag main", "alert main: text",
// "pick_file main: CAD Files(*.sldprt ...)", ...). Empty unless the switch is on.
std::vector<std::string> gtk_test_records(Backend& backend);

// The shell glob patterns that make GTK's (case-sensitive) filter match `extension` in any
// letter case: "pdf" -> "*.[pP][dD][fF]"; "*" -> "*".
std::string gtk_case_insensitive_pattern(std::string_view extension);

}  // namespace velto::fw
