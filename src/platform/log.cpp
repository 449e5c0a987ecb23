/*
 * Parses a comma-separated filter text into level directives and hands out named spdlog loggers
 * that share one sink. One registry holds the sink, the filter and the loggers under a single
 * mutex. Loggers can be requested before init_logging; they start on the default filter, and
 * install later gives those same objects the new sink and levels. A level is worked out from the
 * logger's name when the logger is configured, not for each message.
 */
#include "platform/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::platform {
namespace {

using spdlog::level::level_enum;

struct LevelName {
    std::string_view name;
    level_enum level;
};

// The critical level has no name here, so a filter text cannot select it.
constexpr std::array<LevelName, 6> k_level_names{{
    {"off", level_enum::off},
    {"error", level_enum::err},
    {"warn", level_enum::warn},
    {"info", level_enum::info},
    {"debug", level_enum::debug},
    {"trace", level_enum::trace},
}};

std::optional<level_enum> level_from_name(std::string_view text) {
    for (const auto& entry : k_level_names) {
        // Case is ignored, so "WARN" and "warn" give the same level.
        if (records::ascii_iequals(entry.name, text))
            return entry.level;
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty())
        return false;
    for (char c : target) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == ':' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// A directive's target covers itself and the targets below it ("Velto::chat" covers
// "Velto::chat::service", not "Velto::chatter").
bool covers(std::string_view directive, std::string_view target) {
    // An empty directive target is the root and covers every name.
    if (directive.empty())
        return true;
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive)
        return false;
    if (target.size() == directive.size())
        return true;
    // With "Velto::chat", the name "Velto::chatter" leaves "ter", which does not start at a
    // boundary. A directive written as "Velto::" already ends at one, so it covers "Velto::chat"
    // but not "Velto" itself.
    return directive.ends_with("::") || target.substr(directive.size()).starts_with("::");
}

// The level column: fixed width, upper case, inside the colour range.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's numeric level, so the order must stay trace, debug, info, warn, err,
        // critical, off. Critical prints as ERROR. Each text is five characters wide to keep the
        // column aligned.
        static constexpr std::array<std::string_view, 7> names{"TRACE", "DEBUG", " INFO", " WARN",
                                                               "ERROR", "ERROR", "  OFF"};
        auto name = names[static_cast<std::size_t>(msg.level)];
        dest.append(name.data(), name.data() + name.size());
    }
    // A pattern formatter clones its custom flags when it is cloned itself. This flag has no
    // state, so a new one is equivalent.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be registered before set_pattern, which compiles the pattern and looks up
    // custom flags as it goes.
    formatter->add_flag<LevelFlag>('*');
    // The Z is literal text, correct only because the formatter was built with UTC time. The level
    // stands between %^ and %$, so it alone is coloured.
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    return formatter;
}

using Sink = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;

// `colour` counts only when `automatic` is false; otherwise spdlog decides from the output stream.
std::shared_ptr<Sink> make_sink(LogDestination destination, bool colour, bool automatic) {
    FILE* file = destination == LogDestination::standard_error ? stderr : stdout;
    auto mode = automatic ? spdlog::color_mode::automatic
                          : (colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    auto sink = std::make_shared<Sink>(file, mode);
    sink->set_formatter(make_formatter());
    return sink;
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<Sink> sink = make_sink(LogDestination::standard_output, true, true);
    LogFilter filter = default_log_filter();
    bool installed = false;
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    // Takes no lock itself, so callers hold the mutex. Assigning replaces whatever sinks the
    // logger had, and flushing from trace upwards pushes out each message as it is written.
    void configure(spdlog::logger& logger) {
        logger.sinks().assign(1, sink);
        logger.set_level(filter.level_for(logger.name()));
        logger.flush_on(level_enum::trace);
    }
};

Registry& registry() {
    static auto* instance = new Registry();  // lives to the very end: loggers are used at exit
    return *instance;
}

}  // namespace

// The longest covering target wins, and on equal length the later directive does. With
// "info,Velto::mcp=trace", "Velto::mcp::x" is covered by both, and 10 characters beat 0, giving
// trace; "Velto::chat" gets info.
level_enum LogFilter::level_for(std::string_view target) const {
    const LogDirective* best = nullptr;
    for (const auto& directive : directives) {
        if (!covers(directive.target, target))
            continue;
        if (!best || directive.target.size() >= best->target.size())
            best = &directive;
    }
    return best ? best->level : level_enum::off;
}

level_enum LogFilter::most_verbose() const {
    level_enum most = level_enum::off;
    // Levels rise from trace to off, so the smaller value is the more verbose. No directives
    // leaves off.
    for (const auto& directive : directives)
        if (directive.level < most)
            most = directive.level;
    return most;
}

LogFilter default_log_filter() {
    return LogFilter{{LogDirective{"", level_enum::info}}};
}

// Blank pieces are skipped, so an empty text or a lone comma parses successfully into a filter
// without directives, which shows nothing. The first bad piece fails the whole text.
Result<LogFilter> parse_log_filter(std::string_view text) {
    LogFilter filter;
    for (const std::string_view part : records::split(text, ',')) {
        auto piece = records::trim(part);
        if (!piece.empty()) {
            auto equals = piece.find('=');
            LogDirective directive;
            if (equals == std::string_view::npos) {
                // Level names are tried before targets, so a bare "debug" is never taken as a
                // target. The directive's target then stays empty, meaning the root.
                if (auto level = level_from_name(piece)) {
                    directive.level = *level;
                } else if (valid_target(piece)) {
                    directive.target = std::string(piece);
                    directive.level = level_enum::trace;
                } else {
                    return fail("invalid directive `" + std::string(piece) + "`");
                }
            } else {
                if (piece.find('=', equals + 1) != std::string_view::npos)
                    return fail("directive `" + std::string(piece) + "` has more than one `=`");
                auto target = records::trim(piece.substr(0, equals));
                auto level_text = records::trim(piece.substr(equals + 1));
                // An empty target is refused here, so "=debug" fails; the root level is written
                // without an equals sign.
                if (!valid_target(target))
                    return fail("invalid target `" + std::string(target) + "` in directive `" +
                                std::string(piece) + "`");
                auto level = level_from_name(level_text);
                if (!level)
                    return fail("unknown level `" + std::string(level_text) + "` in directive `" +
                                std::string(piece) +
                                "` (expected off, error, warn, info, debug or trace)");
                directive.target = std::string(target);
                directive.level = *level;
            }
            // A later directive for the same target replaces the earlier one.
            std::erase_if(filter.directives,
                          [&](const LogDirective& d) { return d.target == directive.target; });
            filter.directives.push_back(std::move(directive));
        }
    }
    return filter;
}

// Kept apart from init_logging so that the registry lock is released before velto::log takes the
// same non-recursive mutex.
static Result<void> install(const LogOptions& options);

Result<void> init_logging(const LogOptions& options) {
    if (auto installed = install(options); !installed)
        return installed;
    // spdlog's default logger serves code that logs without a target of its own (the
    // framework): it becomes the root target, under the same sink and filter.
    (void)velto::log("Velto");
    return {};
}

static Result<void> install(const LogOptions& options) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.installed)
        return fail("Unable to install global subscriber: a global logger is already installed");

    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR, or one that is not valid UTF-8, leaves colour on.
    bool colour = !(no_color && *no_color && records::is_valid_utf8(no_color));

    LogFilter filter = default_log_filter();
    if (const char* value = std::getenv("VELTO_LOG")) {
        if (!records::is_valid_utf8(value)) {
            // Warnings go straight to stderr: velto::log would wait for the mutex already held
            // here.
            std::fprintf(stderr,
                         "warning: ignoring VELTO_LOG: its value is not valid UTF-8 text; "
                         "logging INFO and above\n");
        } else if (auto parsed = parse_log_filter(value)) {
            filter = std::move(parsed).value();
        } else {
            std::fprintf(stderr, "warning: invalid VELTO_LOG \"%s\": %s; logging is off\n", value,
                         parsed.error().message.c_str());
            // Without directives, level_for answers off for every target.
            filter = LogFilter{};
        }
        std::fflush(stderr);
    }

    reg.sink = make_sink(options.destination, colour, false);
    reg.filter = std::move(filter);
    // Callers keep references to these loggers, so they are changed in place rather than replaced.
    for (auto& [name, logger] : reg.loggers)
        reg.configure(*logger);
    reg.installed = true;
    return {};
}

}  // namespace velto::platform

namespace velto {

spdlog::logger& log(std::string_view target) {
    auto& reg = platform::registry();
    std::lock_guard lock(reg.mutex);
    if (auto found = reg.loggers.find(target); found != reg.loggers.end())
        return *found->second;
    std::string name(target);
    // spdlog may already know this name from elsewhere. Registering a second logger under it would
    // throw, so the existing one is adopted and reconfigured.
    auto logger = spdlog::get(name);
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(name);
        spdlog::register_logger(logger);
    }
    reg.configure(*logger);
    if (name == "Velto")
        spdlog::set_default_logger(logger);
    // Taken before the pointer is moved into the map, whose entry then keeps the logger alive.
    auto& ref = *logger;
    reg.loggers.emplace(std::move(name), std::move(logger));
    return ref;
}

}  // namespace velto
