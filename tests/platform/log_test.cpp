/*
 * Checks the log filter both directly, by parsing directive strings and asking for a target's
 * level, and end to end, by starting the probe program and reading what it prints. The end-to-end
 * tests go through run_probe, which sets the child's environment, collects both output streams and
 * waits for the exit code. They need a fresh process per case because logging can be installed
 * just once in a process. Log records are looked for on stdout, complaints about the setup on
 * stderr.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace velto::platform {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
    std::string value;
    std::vector<std::pair<std::string, level_enum>> expected;  // target -> least level shown
};

// A directive covers its target and the names below it after `::`, so `Velto::mcp=trace` reaches
// `Velto::mcp::client` but leaves `Velto::mcpx` at info. Order does not matter:
// `Velto::chat=off,error` still silences chat. A target without a level means trace, and with no
// bare level in the value everything else is off.
TEST(LogFilter, ParsesDirectivesAndPicksTheLongestTarget) {
    const std::vector<FilterCase> cases = {
        {"debug", {{"Velto", level_enum::debug}, {"Velto::chat::service", level_enum::debug}}},
        {"WARN", {{"Velto", level_enum::warn}}},
        {"info,Velto::mcp=trace",
         {{"Velto", level_enum::info},
          {"Velto::mcp", level_enum::trace},
          {"Velto::mcp::client", level_enum::trace},
          {"Velto::mcpx", level_enum::info}}},
        {"Velto::chat=off,error",
         {{"Velto::chat::service", level_enum::off}, {"Velto::state", level_enum::err}}},
        {"Velto::state",
         {{"Velto::state::app_state", level_enum::trace}, {"Velto", level_enum::off}}},
        {" warn , Velto = debug ", {{"Velto::x", level_enum::debug}, {"GLib", level_enum::warn}}},
        {"", {{"Velto", level_enum::off}}},
        {"info,debug", {{"Velto", level_enum::debug}}},
    };
    for (const auto& c : cases) {
        auto filter = parse_log_filter(c.value);
        // Stops the test on a parse failure, since the loop below dereferences the filter.
        ASSERT_TRUE(filter.ok()) << c.value << ": " << filter.error().message;
        for (const auto& [target, level] : c.expected)
            EXPECT_EQ(filter->level_for(target), level) << c.value << " for " << target;
    }
}

// One bad directive rejects the whole value: `debug,what ever` fails although `debug` alone would
// parse.
TEST(LogFilter, RejectsWhatDoesNotParse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Velto=info=debug", "more than one `=`"},
        {"Velto=loud", "unknown level `loud`"},
        {"=info", "invalid target ``"},
        {"Velto chat=info", "invalid target `Velto chat`"},
        {"debug,what ever", "invalid directive `what ever`"},
    };
    for (const auto& [value, reason] : cases) {
        auto filter = parse_log_filter(value);
        ASSERT_FALSE(filter.ok()) << value;
        // Matches a fragment, so the text around the reason may change without breaking the test.
        EXPECT_NE(filter.error().message.find(reason), std::string::npos)
            << value << ": " << filter.error().message;
    }
}

struct ProbeRun {
    // Stays -1 when the child could not be started or its status carries no exit code.
    int code = -1;
    std::string out;
    std::string err;
};

// Reads until the end of the stream or the first read error. Both end the loop alike, so an error
// yields the text gathered so far.
std::string read_all(platform::Pipe pipe) {
    std::string text;
    char buffer[4096];
    while (true) {
        auto got = pipe.read_some(buffer);
        if (!got || *got == 0)
            break;
        // Appends by length because the buffer is not null-terminated and keeps old bytes beyond
        // the count just read.
        text.append(buffer, *got);
    }
    return text;
}

// Starts the probe without a stdin pipe, drains stdout and stderr at the same time, and only then
// waits for it to exit.
ProbeRun run_probe(std::vector<platform::EnvOverride> env, std::vector<std::string> args) {
    platform::ProcessOptions options{.program = VELTO_LOG_PROBE, .args = std::move(args)};
    options.environment = std::move(env);
    options.pipe_stdin = false;
    auto process = platform::Process::start(options);
    EXPECT_TRUE(process.ok()) << (process.ok() ? "" : process.error().message);
    // EXPECT_TRUE only records the failure and carries on, so this return keeps the code below
    // from using a process that does not exist.
    if (!process)
        return {};
    auto out_pipe = process->take_stdout();
    auto err_pipe = process->take_stderr();
    std::string err;
    // stderr needs its own thread: if one pipe were read to its end first, a child blocked on the
    // other, full pipe would never close the first, and both sides would hang.
    std::thread err_reader([&] { err = read_all(std::move(*err_pipe)); });
    ProbeRun run;
    run.out = read_all(std::move(*out_pipe));
    // The thread writes to err, so it must be joined before err is read.
    err_reader.join();
    run.err = err;
    auto status = process->wait();
    run.code = status && status->code ? *status->code : -1;
    return run;
}

// The last record has a deeper target, which lets a case raise `Velto::mcp` alone and see that
// plain `Velto` debug stays hidden.
const std::vector<std::string> k_every_level = {
    "Velto|trace|m-trace",  "Velto|debug|m-debug", "Velto|info|m-info",
    "Velto|warning|m-warn", "Velto|error|m-error", "Velto::mcp::client|debug|mcp-debug"};

struct ChildCase {
    std::string name;
    std::optional<std::string> velto_log;  // nullopt: unset
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::string stderr_has;  // "" : stderr must be empty
};

// Without VELTO_LOG the least level shown is info, and a value that is not UTF-8 leaves that
// default in place with a notice. A value that does not parse hides even errors, yet the probe
// still exits with 0.
TEST(LogChild, FilterFromTheEnvironment) {
    const std::vector<ChildCase> cases = {
        {"unset",
         std::nullopt,
         {"m-info", "m-warn", "m-error"},
         {"m-debug", "m-trace", "mcp-debug"},
         ""},
        {"valid",
         "warn,Velto::mcp=debug",
         {"m-warn", "m-error", "mcp-debug"},
         {"m-info", "m-debug"},
         ""},
        {"invalid",
         "Velto=info=debug",
         {},
         {"m-error", "m-warn", "m-info"},
         "invalid VELTO_LOG \"Velto=info=debug\": directive `Velto=info=debug` has more than one "
         "`=`"},
        {"not unicode",
         std::string("debug\xff"),
         {"m-info", "m-error"},
         {"m-debug"},
         "ignoring VELTO_LOG: its value is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        std::vector<platform::EnvOverride> env = {{"VELTO_LOG", c.velto_log}, {"NO_COLOR", "1"}};
        auto run = run_probe(env, k_every_level);
        EXPECT_EQ(run.code, 0) << c.name;
        for (const auto& text : c.shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.name << ": " << text << "\n"
                                                             << run.out;
        for (const auto& text : c.hidden)
            EXPECT_EQ(run.out.find(text), std::string::npos) << c.name << ": " << text << "\n"
                                                             << run.out;
        if (c.stderr_has.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << c.name << ": " << run.err;
            // Six records are logged, but the complaint must be a single line, not one per record.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1)
                << c.name << ": " << run.err;
        }
    }
}

// Colour is expected even though stdout is a pipe here. An empty NO_COLOR counts as unset; only a
// value such as `1` turns colour off.
TEST(LogChild, LineFormatAndColour) {
    struct ColourCase {
        std::optional<std::string> no_color;
        bool colour;
    };
    const std::vector<ColourCase> cases = {{std::nullopt, true}, {"", true}, {"1", false}};
    for (const auto& c : cases) {
        auto run = run_probe({{"VELTO_LOG", std::nullopt}, {"NO_COLOR", c.no_color}},
                             {"Velto::chat::service|warning|hello there"});
        EXPECT_EQ(run.out.find("\x1b[") != std::string::npos, c.colour) << run.out;
        if (!c.colour) {
            // 2026-12-15T03:33:01.123456Z  WARN Velto::chat::service: hello there
            ASSERT_GE(run.out.size(), 28u) << run.out;
            // The timestamp fills indexes 0 to 26: a ten-character date, `T` at 10, the time with
            // six fraction digits, and `Z` at 26. The remaining text therefore starts at 27.
            EXPECT_EQ(run.out[4], '-');
            EXPECT_EQ(run.out[10], 'T');
            EXPECT_EQ(run.out[26], 'Z');
            EXPECT_EQ(run.out.substr(27), "  WARN Velto::chat::service: hello there\n");
        }
    }
}

// The GLib domain acts as the target: `Probe` debug is hidden by default and shown once
// `Probe=debug` is set.
TEST(LogChild, GlibRecordsPassTheSameFilter) {
    auto quiet = run_probe({{"VELTO_LOG", std::nullopt}, {"NO_COLOR", "1"}}, {"--glib"});
    EXPECT_NE(quiet.out.find("WARN Probe: glib warning 7"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("glib debug 8"), std::string::npos) << quiet.out;
    auto verbose = run_probe({{"VELTO_LOG", "warn,Probe=debug"}, {"NO_COLOR", "1"}}, {"--glib"});
    EXPECT_NE(verbose.out.find("DEBUG Probe: glib debug 8"), std::string::npos) << verbose.out;
}

// Records without a target are printed under `Velto`.
TEST(LogChild, TargetlessRecordsPassTheSameFilter) {
    auto run = run_probe({{"VELTO_LOG", "warn"}, {"NO_COLOR", "1"}},
                         {"default|info|quiet-default", "default|error|loud-default"});
    EXPECT_NE(run.out.find("ERROR Velto: loud-default"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("quiet-default"), std::string::npos) << run.out;
}

// The probe reports the failed second installation on stderr and returns 101.
TEST(LogChild, SecondInstallationIsFatal) {
    auto run = run_probe({{"NO_COLOR", "1"}}, {"--twice"});
    EXPECT_EQ(run.code, 101);
    EXPECT_NE(run.err.find("Unable to install global subscriber"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace velto::platform
