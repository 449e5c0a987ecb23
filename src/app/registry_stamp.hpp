#pragma once
// The per-user registry record written at every start: the application's version and the
// folder of the running executable, under Software\Velto\Velto in the current user's root.

#include <filesystem>
#include <optional>
#include <string_view>

#include "records/result.hpp"

namespace velto::app {

inline constexpr std::string_view registry_stamp_key = "Software\\Velto\\Velto";

// Creates or opens the key, writes `Version`, then `InstallLocation` (the executable's folder)
// and closes the key. An executable path that is unknown or has no parent folder skips
// `InstallLocation` and still succeeds. The first failure ends the stamp with the system's
// error text; nothing after it is written.
Result<void> write_version_to_registry();
// The same with the executable's path given (nothing: the path could not be determined).
Result<void> write_version_to_registry(const std::optional<std::filesystem::path>& executable);

// The start-up step: runs the stamp and logs its outcome with target "Velto"
// (INFO on success, WARN with the error's text on failure). Never fails.
void write_registry_stamp();

}  // namespace velto::app
