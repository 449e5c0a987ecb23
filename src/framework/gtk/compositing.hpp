#pragma once
// Whether the windows' engine composites its pages. Composited, a page is drawn with the GPU's
// help and its backdrop filters (the blur behind dialogs, menus and bars) are drawn; without
// compositing it costs less memory and, where only software GL exists, its frames come several
// times sooner. So the choice follows the display: composited where it has a hardware GL
// renderer, not where it has only software GL. VELTO_COMPOSITING (always, never or auto), from
// the real environment only, forces either for troubleshooting and tests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::fw {

inline constexpr const char* compositing_variable = "VELTO_COMPOSITING";

struct CompositingChoice {
    bool composited = false;
    std::string reason;  // said once in the log at start: the mode and why
    bool operator==(const CompositingChoice&) const = default;
};

// Mesa's software renderers by the names their GL contexts give.
bool is_software_gl(std::string_view renderer);

// The choice for VELTO_COMPOSITING's value (nothing when unset) and the display's GL renderer;
// `probe_renderer` is asked only when the value leaves the choice open.
CompositingChoice choose_compositing(std::optional<std::string_view> forced,
                                     const std::function<Result<std::string>()>& probe_renderer);

// What prepare_gtk_process chose for this process; before it ran, drawing without compositing.
const CompositingChoice& process_compositing();

}  // namespace velto::fw
