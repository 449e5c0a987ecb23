/*
 * Gives the update commands one shared logger, named Velto::update::commands.
 */
#include "update/log.hpp"

#include "platform/log.hpp"

namespace velto::update {

spdlog::logger& commands_log() {
    return velto::log("Velto::update::commands");
}

}  // namespace velto::update
