/*
 * Looks up a chat logger by forwarding the target to velto::log.
 */
#include "chat/log.hpp"

#include "platform/log.hpp"

namespace velto::chat {

spdlog::logger& chat_log(std::string_view target) {
    return velto::log(target);
}

}  // namespace velto::chat
