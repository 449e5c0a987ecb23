/*
 * Carries out the page's window commands and its requests for the start-up records, and hands the
 * handlers out as one constant table. A handler first fetches what it needs from the call, a
 * window or a managed state, and leaves with that error when the fetch fails. The start-up
 * handlers only read their records, copying them and echoing the copy to stderr before they
 * answer.
 */
#include "app/shell_commands.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "app/startup_state.hpp"
#include "links/deep_link.hpp"
#include "records/result.hpp"

namespace velto::app {
namespace {

// Written outside the logger, as one write, so lines from parallel calls do not interleave.
void diagnostic_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

Result<fw::json> close_window(fw::Call& call) {
    VELTO_TRY(window, call.window());
    return window.close().transform([] { return fw::json(nullptr); });
}

Result<fw::json> minimize_window(fw::Call& call) {
    VELTO_TRY(window, call.window());
    return window.minimize().transform([] { return fw::json(nullptr); });
}

// The answer is the state after the toggle: a maximized window is restored and yields false,
// otherwise it is maximized and yields true.
Result<fw::json> toggle_maximize(fw::Call& call) {
    VELTO_TRY(window, call.window());
    VELTO_TRY(maximized, window.is_maximized());
    if (maximized)
        return window.unmaximize().transform([] { return fw::json(false); });
    return window.maximize().transform([] { return fw::json(true); });
}

Result<fw::json> toggle_devtools(fw::Call& call) {
    // Looked up only for its error: a call without a window fails with that, not with the fixed
    // text below.
    VELTO_TRY(call.window());
    return fail("DevTools not available in production builds");
}

Result<fw::json> get_startup_args(fw::Call& call) {
    VELTO_TRY(state, call.state<StartupArgsState>("state"));
    // The lock lasts for this statement only, so printing and converting the copy do not hold it.
    auto args = state->lock()->args;
    diagnostic_line("DEBUG: JavaScript requested startup args: " + links::debug_list(args));
    return fw::json(args);
}

Result<fw::json> get_startup_deep_link(fw::Call& call) {
    VELTO_TRY(state, call.state<StartupDeepLinkState>("state"));
    auto link = state->lock()->link;
    diagnostic_line("DEBUG: JavaScript requested startup deep link: " +
                    (link ? "Some(" + links::debug_quote(*link) + ")" : std::string("None")));
    // No link becomes null, which the page can tell from an empty string.
    return link ? fw::json(*link) : fw::json(nullptr);
}

const std::array<fw::Command, 6> k_commands{{
    {"close_window", fw::Runs::task, close_window},
    {"minimize_window", fw::Runs::task, minimize_window},
    {"toggle_maximize", fw::Runs::task, toggle_maximize},
    {"toggle_devtools", fw::Runs::at_once, toggle_devtools},
    {"get_startup_args", fw::Runs::task, get_startup_args},
    {"get_startup_deep_link", fw::Runs::task, get_startup_deep_link},
}};

}  // namespace

fw::CommandTable shell_commands() {
    return k_commands;
}

}  // namespace velto::app
