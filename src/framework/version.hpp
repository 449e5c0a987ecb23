#pragma once
// The framework's own version, which the app plugin reports as `framework_version`: it follows
// the framework's interface, not the releases of the application built on it.

#include <string_view>

namespace velto::fw {

inline constexpr std::string_view framework_version = "0.1.0";

}  // namespace velto::fw
