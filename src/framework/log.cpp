/*
 * Hands framework code the application's default spdlog logger as a plain reference.
 */
#include "framework/log.hpp"

namespace velto::fw {

spdlog::logger& framework_log() {
    // The raw accessor returns a plain pointer and shares no ownership, so the reference is good
    // only while that logger stays the default one.
    return *spdlog::default_logger_raw();
}

}  // namespace velto::fw
