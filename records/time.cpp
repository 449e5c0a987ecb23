/*
 * Formats a clock instant as UTC text by splitting it into whole seconds for the calendar part and
 * nanoseconds for the fraction.
 */
#include "records/time.hpp"

#include <cstdio>
#include <ctime>

namespace velto::records {

std::string rfc3339_now() {
    return rfc3339(std::chrono::system_clock::now());
}

std::string rfc3339(std::chrono::system_clock::time_point now) {
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    // Rounding down, not towards zero, keeps the fraction non-negative before 1970: -0.5 s becomes
    // second -1 plus 500000000 ns.
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    auto nanos = static_cast<long>((since_epoch - seconds).count());
    std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out(text, length);
    char fraction[32];
    if (nanos != 0) {
        // The coarsest unit that divides evenly wins: 120000000 ns gives ".120", 1500 ns gives
        // ".000001500".
        if (nanos % 1000000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%03ld", nanos / 1000000);
        else if (nanos % 1000 == 0)
            std::snprintf(fraction, sizeof fraction, ".%06ld", nanos / 1000);
        else
            std::snprintf(fraction, sizeof fraction, ".%09ld", nanos);
        out += fraction;
    }
    out += "+00:00";
    return out;
}

}  // namespace velto::records
