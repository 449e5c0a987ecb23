#pragma once
// The update installation: checks the record again, downloads and verifies the package,
// starts the launcher and ends the application so that the installer can replace it.

#include <string>
#include <string_view>

#include "framework/app_handle.hpp"
#include "records/records.hpp"

namespace velto::update {

// The version with every character dropped that is not alphanumeric, "-" or ".".
std::string file_name_version(std::string_view version);
// "Velto-Setup-{file-name version}.msi".
std::string package_file_name(std::string_view version);

// Answers only with an error text: on success the process ends with exit code 0 first.
// Overlapping calls run one after the other.
Result<void> install_update(const records::UpdateInfo& info, const fw::AppHandle& app);

}  // namespace velto::update
