/*
 * Decides whether the process draws with compositing and keeps the choice together with its
 * reason. `prepare_compositing` has the environment variable weighed against a probe of the GL
 * renderer and stores the result, which `process_compositing` reads. No lock guards it, so
 * preparation must be over before another thread reads.
 */
#include "framework/gtk/compositing.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include "framework/gtk/detail/gtk_internal.hpp"
#include "framework/gtk/gl_renderer.hpp"
#include "records/text.hpp"

namespace velto::fw {

namespace {

// Written once while the process has one thread, read by the UI thread later.
CompositingChoice g_process_compositing{
    .composited = false, .reason = "Drawing without compositing: the process was not prepared"};

}  // namespace

// A name counts wherever it stands in the renderer's text, as in "llvmpipe (256 bits)".
bool is_software_gl(std::string_view renderer) {
    constexpr std::string_view software[] = {"llvmpipe", "softpipe", "swrast",
                                             "software rasterizer"};
    return std::any_of(std::begin(software), std::end(software), [&](std::string_view name) {
        return records::ascii_ifind(renderer, name) != std::string_view::npos;
    });
}

CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     const std::function<Result<std::string>()>& probe_renderer) {
    const std::string variable = compositing_variable;
    // Both forced answers return before the probe is called, so they hold even where probing would
    // fail.
    if (forced == "always")
        return {true, "Drawing with compositing: " + variable + "=always"};
    if (forced == "never")
        return {false, "Drawing without compositing: " + variable + "=never"};
    // Stays empty for an unset, empty or "auto" value. Another value, such as "yes", is named in
    // the reason and then treated like "auto".
    std::string note;
    if (forced && !forced->empty() && forced != "auto")
        note = "; " + variable + "=" + std::string(*forced) + " is none of always, never, auto";
    const Result<std::string> renderer = probe_renderer();
    // A failed probe is no error for the caller: it means drawing without compositing.
    if (!renderer)
        return {false, "Drawing without compositing: no hardware GL renderer was found (" +
                           renderer.error().message + ")" + note};
    if (is_software_gl(*renderer))
        return {false, "Drawing without compositing: the display has only software GL (" +
                           *renderer + ")" + note};
    return {true, "Drawing with compositing: the display's GL renderer is " + *renderer + note};
}

const CompositingChoice& process_compositing() {
    return g_process_compositing;
}

namespace gtk_detail {

const CompositingChoice& prepare_compositing() {
    // Null when the variable is unset, and a string view must not be built from null, hence the
    // optional.
    const char* forced = std::getenv(compositing_variable);
    g_process_compositing = choose_compositing(
        forced ? std::optional<std::string_view>(forced) : std::nullopt, probe_gl_renderer);
    return g_process_compositing;
}

}  // namespace gtk_detail

}  // namespace velto::fw
