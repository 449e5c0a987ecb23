#pragma once
// The chat subsystem's loggers by target ("Velto::chat::service", ...).

#include <spdlog/spdlog.h>

#include <string_view>

namespace velto::chat {

spdlog::logger& chat_log(std::string_view target);

// The targets shared by more than one file.
inline constexpr std::string_view service_target = "Velto::chat::service";
inline constexpr std::string_view registry_target = "Velto::chat::registry";
inline constexpr std::string_view tool_policy_target = "Velto::chat::tool_policy";

}  // namespace velto::chat
