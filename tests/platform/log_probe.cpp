// A tiny program for the logging tests: installs logging as the application does, then logs
// each "target|level|message" argument. "--glib" routes GLib's records first and logs one
// g_warning and one g_debug in the domain "Probe"; "--twice" installs logging a second time.
#include <glib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/glib_log.hpp"
#include "platform/log.hpp"

int main(int argc, char** argv) {
    using namespace velto;
    bool glib = false;
    bool twice = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        glib = glib || arg == "--glib";
        twice = twice || arg == "--twice";
    }
    if (auto ok = platform::init_logging(); !ok) {
        std::fprintf(stderr, "%s\n", ok.error().message.c_str());
        return 101;
    }
    if (twice) {
        if (auto again = platform::init_logging(); !again) {
            std::fprintf(stderr, "%s\n", again.error().message.c_str());
            return 101;
        }
    }
    if (glib) {
        platform::route_glib_logs();
        g_log("Probe", G_LOG_LEVEL_WARNING, "glib warning %d", 7);
        g_log("Probe", G_LOG_LEVEL_DEBUG, "glib debug %d", 8);
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto first = arg.find('|');
        auto second = arg.find('|', first == std::string::npos ? 0 : first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        auto target = arg.substr(0, first);
        auto level = spdlog::level::from_str(arg.substr(first + 1, second - first - 1));
        // "default" logs through spdlog's default logger, as code without a target does.
        if (target == "default")
            spdlog::default_logger_raw()->log(level, "{}", arg.substr(second + 1));
        else
            log(target).log(level, "{}", arg.substr(second + 1));
    }
    return 0;
}
