/*
 * The plugins' commands use these helpers to reach the core behind a call's app and to build the
 * JSON they answer with.
 */
#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {

Core& core_of(const Call& call) {
    return *fw::core_of(call.app());
}

Result<Payload> null_answer() {
    return Payload(json(nullptr));
}

json size_json(PhysicalSize size) {
    return {{"width", size.width}, {"height", size.height}};
}
json position_json(PhysicalPosition position) {
    return {{"x", position.x}, {"y", position.y}};
}

}  // namespace velto::fw::builtin
