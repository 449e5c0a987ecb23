#pragma once
// The chat subsystem's loggers by target ("Velto::chat::service", ...).

#include <spdlog/spdlog.h>

#include <string_view>

namespace velto::chat {

spdlog::logger& chat_log(std::string_view target);

}  // namespace velto::chat
