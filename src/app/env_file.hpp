#pragma once
// The optional `.env` file: looked up from the working directory upwards and copied into the
// process environment without overriding what is already set. Runs before any other thread
// exists, and says nothing: every outcome lets start-up go on.
//
// Only a file owned by the current user or by root, and writable by neither group nor others,
// is loaded; a candidate that fails this ends the search (a file another user can change
// must not steer the program's settings, and a parent folder's file is no safer).
//
// Only the system's own settings are taken from the file: the log filter, `NO_COLOR` and
// `VELTO_UPDATE_URL`. Every other name is ignored: a file in some parent folder must not load
// libraries (`GTK_MODULES`, `LD_PRELOAD`), redirect the backend or switch on test behaviour;
// those come from the real environment only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::app {

struct EnvAssignment {
    std::string name;
    std::string value;
    bool operator==(const EnvAssignment&) const = default;
};

// The value of a name for a substitution, or nothing.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Parses one line (without its line end; valid UTF-8). Answers the assignment, nothing for a
// blank or comment line, or an error for a line that does not parse.
Result<std::optional<EnvAssignment>> parse_env_line(std::string_view line, const EnvLookup& lookup);

// The longest line the file may hold: far above any setting (the system passes a child at most
// 128 KiB of one variable), and a bound on what a file without line feeds makes us hold.
inline constexpr std::size_t max_env_line = std::size_t{1} << 20;

enum class EnvFileStop {
    loaded,  // the whole file was applied
    no_working_directory,
    not_found,     // no `.env` up to the root
    access_error,  // a candidate could not be examined (e.g. permission denied)
    unsafe_file,   // the candidate is owned by someone else or writable by others
    open_error,
    read_error,    // the file could not be read on, or a line is longer than max_env_line
    invalid_utf8,  // a line that is not UTF-8 ended the loading
    parse_error,   // a line that does not parse ended the loading
};

struct EnvFileOutcome {
    EnvFileStop stop = EnvFileStop::not_found;
    std::filesystem::path file;  // the file used, when one was found
    std::size_t applied = 0;     // assignments applied (set or kept) before the stop
    std::size_t ignored = 0;     // assignments to names the file may not set
    std::size_t line = 0;        // 1-based number of the line that ended the loading, or 0
};

// Whether a name is one of the settings the file may set.
using EnvNameFilter = std::function<bool(std::string_view name)>;
bool is_env_file_setting(std::string_view name);

// Looks for `.env` from `start` upwards and applies the names `applies` accepts to the process
// environment; the other lines are still read (they end the loading when they do not parse,
// and later lines may substitute their values) but set nothing.
EnvFileOutcome load_environment_file_from(const std::filesystem::path& start,
                                          const EnvNameFilter& applies = is_env_file_setting);

// The start-up step: from the current working directory; the outcome is dropped.
void load_environment_file();

}  // namespace velto::app
