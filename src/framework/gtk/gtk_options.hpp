#pragma once
// What the desktop back end is made with: the test variant's doubles, or nothing at all.

#include <memory>
#include <optional>
#include <string>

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

}  // namespace velto::fw
