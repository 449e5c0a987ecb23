#include "app/shell_commands.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "app/startup_state.hpp"
#include "links/deep_link.hpp"

namespace velto::app {
namespace {

// Written outside the logger, as one write, so lines from parallel calls do not interleave.
void diagnostic_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Result<fw::json> close_window(fw::Call& call) {
    auto window = call.window();
    if (!window) return std::move(window).error();
    if (auto closed = window->close(); !closed) return std::move(closed).error();
    return fw::json(nullptr);
}

Result<fw::json> minimize_window(fw::Call& call) {
    auto window = call.window();
    if (!window) return std::move(window).error();
    if (auto done = window->minimize(); !done) return std::move(done).error();
    return fw::json(nullptr);
}

Result<fw::json> toggle_maximize(fw::Call& call) {
    auto window = call.window();
    if (!window) return std::move(window).error();
    auto maximized = window->is_maximized();
    if (!maximized) return std::move(maximized).error();
    if (*maximized) {
        if (auto done = window->unmaximize(); !done) return std::move(done).error();
        return fw::json(false);
    }
    if (auto done = window->maximize(); !done) return std::move(done).error();
    return fw::json(true);
}

Result<fw::json> toggle_devtools(fw::Call& call) {
    auto window = call.window();
    if (!window) return std::move(window).error();
    return fail("DevTools not available in production builds");
}

Result<fw::json> get_startup_args(fw::Call& call) {
    auto state = call.state<StartupArgsState>("state");
    if (!state) return std::move(state).error();
    auto args = (*state)->lock()->args;
    diagnostic_line("DEBUG: JavaScript requested startup args: " + links::debug_list(args));
    return fw::json(args);
}

Result<fw::json> get_startup_deep_link(fw::Call& call) {
    auto state = call.state<StartupDeepLinkState>("state");
    if (!state) return std::move(state).error();
    auto link = (*state)->lock()->link;
    diagnostic_line("DEBUG: JavaScript requested startup deep link: " +
                    (link ? "Some(" + links::debug_quote(*link) + ")" : std::string("None")));
    return link ? fw::json(*link) : fw::json(nullptr);
}

constexpr std::array<fw::Command, 6> k_commands{{
    {"close_window", fw::Runs::task, close_window},
    {"minimize_window", fw::Runs::task, minimize_window},
    {"toggle_maximize", fw::Runs::task, toggle_maximize},
    {"toggle_devtools", fw::Runs::at_once, toggle_devtools},
    {"get_startup_args", fw::Runs::task, get_startup_args},
    {"get_startup_deep_link", fw::Runs::task, get_startup_deep_link},
}};

}  // namespace

fw::CommandTable shell_commands() { return k_commands; }

}  // namespace velto::app
