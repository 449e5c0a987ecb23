#pragma once
// The desktop back end: GTK 3 windows with a WebKitGTK view each. Callers see only fw::Backend;
// no GTK or WebKit header leaks out of this folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"

namespace velto::fw {

// The environment variable that only tests set: it lets WebKitWebDriver drive the main view
// and swaps native dialogs and window dragging for recorded test doubles.
inline constexpr const char* gtk_test_switch_variable = "VELTO_TEST_AUTOMATION";
// The application name WebDriver's "browserName" capability must match under the switch.
inline constexpr const char* gtk_automation_name = "velto";

struct GtkBackendOptions {
    // Turns the test switch on; absent: read from the environment variable above.
    std::optional<bool> test_switch;
    // Answers of the file-dialog double under the switch, taken in order; an empty text or an
    // exhausted list answers "cancelled". Absent: read from VELTO_TEST_DIALOG_ANSWERS
    // (answers separated by newlines).
    std::optional<std::vector<std::string>> dialog_answers;
};

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options = {});

// What the test doubles saw, one line each ("drag main", "alert main: text",
// "pick_file main: CAD Files(*.sldprt ...)", ...). Empty unless the switch is on.
std::vector<std::string> gtk_test_records(Backend& backend);

// The shell glob patterns that make GTK's (case-sensitive) filter match `extension` in any
// letter case: "pdf" -> "*.[pP][dD][fF]"; "*" -> "*".
std::string gtk_case_insensitive_pattern(std::string_view extension);

}  // namespace velto::fw
