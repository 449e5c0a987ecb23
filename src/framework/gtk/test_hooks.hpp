#pragma once
// The test variant's switches: only executables built for the end-to-end tests link this, so
// the shipped `velto` reads none of these variables.

#include "framework/gtk/gtk_backend.hpp"

namespace velto::fw {

// Turns on WebDriver automation and the recorded test doubles ("1"; unset or "0": off).
inline constexpr const char* gtk_test_switch_variable = "VELTO_TEST_AUTOMATION";
// The file-dialog double's answers, separated by newlines.
inline constexpr const char* gtk_test_dialog_answers_variable = "VELTO_TEST_DIALOG_ANSWERS";

GtkBackendOptions gtk_test_options_from_environment();

}  // namespace velto::fw
