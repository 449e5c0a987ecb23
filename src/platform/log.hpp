#pragma once
// Process-wide logging: one logger per target ("Velto", "Velto::chat::service", ...), all
// writing through one sink and one level filter read once from VELTO_LOG.
//
//   VELTO_LOG unset            every target at INFO and above
//   VELTO_LOG=debug            every target at DEBUG and above
//   VELTO_LOG=warn,Velto::mcp=trace,Velto::chat::service=off
//                              directives: a level alone, or target=level; the longest
//                              matching target wins (a target matches itself and anything
//                              below it at a "::" boundary); a bare target means trace
//   a value that does not parse turns logging off after one line on stderr
//
// Colour is on unless NO_COLOR is set to a non-empty value.

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace velto {

// The logger for `target`, created on first use. Thread-safe; the reference stays valid for the
// life of the process. Before init_logging the default filter (INFO and above) applies.
spdlog::logger& log(std::string_view target);

}  // namespace velto

namespace velto::platform {

struct LogDirective {
    std::string target;  // empty: every target
    spdlog::level::level_enum level = spdlog::level::info;
    bool operator==(const LogDirective&) const = default;
};

struct LogFilter {
    std::vector<LogDirective> directives;
    // The least severe level that `target` shows (spdlog::level::off when none).
    spdlog::level::level_enum level_for(std::string_view target) const;
    // The most verbose level any target shows.
    spdlog::level::level_enum most_verbose() const;
};

// The filter that an unset variable gives: every target at INFO and above.
LogFilter default_log_filter();
// Parses a VELTO_LOG value; the error text is the reason, without the variable's name.
Result<LogFilter> parse_log_filter(std::string_view text);

enum class LogDestination { standard_output, standard_error };

struct LogOptions {
    LogDestination destination = LogDestination::standard_output;
};

// Reads NO_COLOR and VELTO_LOG, installs the sink and the filter for every logger (already
// created ones included). A second call fails with "Unable to install global subscriber: ...".
Result<void> init_logging(const LogOptions& options = {});

}  // namespace velto::platform
