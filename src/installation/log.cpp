/*
 * Hands the installation code the logger of its one target.
 */
#include "installation/log.hpp"

#include "platform/log.hpp"

namespace velto::installation {

spdlog::logger& installation_log() {
    return velto::log("Velto::installation");
}

}  // namespace velto::installation
