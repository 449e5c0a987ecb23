#pragma once
// The test variant's switches: only executables built for the end-to-end tests link this, so
// the shipped `velto` reads none of these variables.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/gtk_backend.hpp"

namespace velto::fw {

// Turns on WebDriver automation and the recorded test doubles ("1"; unset or "0": off).
inline constexpr const char* gtk_test_switch_variable = "VELTO_TEST_AUTOMATION";
// The file-dialog double's answers, separated by newlines; the paths of a multiple pick's
// answer are separated by tabs.
inline constexpr const char* gtk_test_dialog_answers_variable = "VELTO_TEST_DIALOG_ANSWERS";
// "1": the desktop opener runs for real while the other doubles stay, for tests of a desktop
// that has no browser to open.
inline constexpr const char* gtk_test_system_opener_variable = "VELTO_TEST_SYSTEM_OPENER";

// The doubles' recorder with the file dialog's scripted answers, taken in order; an empty
// text or an exhausted list answers "cancelled".
class GtkRecordingDoubles final : public GtkTestDoubles {
public:
    explicit GtkRecordingDoubles(std::vector<std::string> dialog_answers);
    void record(std::string line) override;
    std::optional<std::string> next_dialog_answer() override;
    std::vector<std::string> records();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_records;
    std::vector<std::string> m_answers;
    std::size_t m_next_answer = 0;
};

// Doubles only when the switch is on.
GtkBackendOptions gtk_test_options_from_environment();

// What the doubles of `options` saw, one line each; empty without doubles.
std::vector<std::string> gtk_test_records(const GtkBackendOptions& options);

// The native file dialog's probe, for tests that run the real dialog with the switch off: when
// a file dialog maps, what its caller's raise steps should have left is written to the facts
// file (one "name value" line each), and the dialog is answered with the pick's path. A multiple
// pick's paths come one a line, and they must be every file the dialog shows in their folder.
inline constexpr const char* gtk_test_native_dialog_pick_variable = "VELTO_TEST_NATIVE_DIALOG_PICK";
inline constexpr const char* gtk_test_native_dialog_facts_variable =
    "VELTO_TEST_NATIVE_DIALOG_FACTS";

// Installs the probe when both variables are set; call before the back end starts.
void gtk_install_native_dialog_probe();

}  // namespace velto::fw
