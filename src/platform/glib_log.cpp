// GLib, GTK and WebKit log through GLib's structured writer; send those records through our
// loggers so VELTO_LOG filters them like our own.
#include "platform/glib_log.hpp"

#include <glib.h>

#include <mutex>
#include <string>

#include "platform/log.hpp"

namespace velto::platform {
namespace {

spdlog::level::level_enum level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        return spdlog::level::err;
    if (flags & G_LOG_LEVEL_WARNING)
        return spdlog::level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        return spdlog::level::info;
    return spdlog::level::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
    std::string domain = "GLib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        if (fields[i].length < 0 && fields[i].value == nullptr)
            continue;
        std::string_view value = fields[i].length < 0
                                     ? std::string_view(static_cast<const char*>(fields[i].value))
                                     : std::string_view(static_cast<const char*>(fields[i].value),
                                                        static_cast<std::size_t>(fields[i].length));
        if (key == "GLIB_DOMAIN" && !value.empty())
            domain = std::string(value);
        if (key == "MESSAGE")
            message = value;
    }
    auto& logger = velto::log(domain);
    auto level = level_of(flags);
    // Dropped here, before any formatting, when the filter does not show it.
    if (logger.should_log(level))
        logger.log(level, "{}", message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace velto::platform
