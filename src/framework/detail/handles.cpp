// The application's and a window's handles: each operation a call into the core they share.
// Defined beside the core, so that the handles' headers stay below everything that uses them.

#include <algorithm>

#include "framework/app_handle.hpp"
#include "framework/detail/core.hpp"
#include "framework/window.hpp"

namespace velto::fw {

// --- the application ------------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

// No target means the page of every window. The event is only queued here, so the call returns
// before the pages have seen it.
void AppHandle::emit(std::string_view event, json payload) const {
    m_core->emit(event, std::move(payload), std::nullopt);
}

// The labels are a snapshot: the window may close right after, and operations on the returned
// handle then answer an error. A loop that has ended gives no window, just as an unknown label
// does.
std::optional<Window> AppHandle::window(std::string_view label) const {
    // The task holds its own reference to the core, so the core lives at least as long as the
    // task.
    auto labels = m_core->on_ui<std::vector<std::string>>([core = m_core] {
        return Result<std::vector<std::string>>(core->backend().window_labels());
    });
    if (!labels)
        return std::nullopt;
    if (std::find(labels->begin(), labels->end(), label) == labels->end())
        return std::nullopt;
    return Window(m_core, std::string(label));
}

Dialogs& AppHandle::dialogs() const {
    return m_core->backend().dialogs();
}

Result<void> AppHandle::open_external(std::string_view target) const {
    return m_core->open_external(target);
}

// Does not wait, unlike `window`. The caller is not told when the loop has ended and the task is
// dropped.
void AppHandle::post_to_ui(std::function<void()> task) const {
    m_core->backend().post_to_ui(std::move(task));
}

void AppHandle::exit(int code) const {
    m_core->backend().exit(code);
}

// A handle without a core answers JSON null here and an empty text in `package_version`; the other
// operations need a core.
json AppHandle::plugin_settings(std::string_view plugin) const {
    if (!m_core)
        return nullptr;
    // Returned as a copy, so it stays valid after the application is gone.
    return m_core->context().config.plugin_settings(plugin);
}

std::string AppHandle::package_version() const {
    if (!m_core)
        return {};
    return m_core->context().package.version.text();
}

// The reference points into `app`: copy the pointer to keep the core beyond the handle's life.
const std::shared_ptr<Core>& core_of(const AppHandle& app) {
    return app.m_core;
}

// The pointer's own type is erased, so `type` must describe the object truly; nothing further down
// checks it.
void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> state) const {
    m_core->manage(type, std::move(state));
}

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    return m_core->state(type);
}

// --- a window -------------------------------------------------------------------------------

Window::Window(std::shared_ptr<Core> core, std::string label)
    : m_core(std::move(core)), m_label(std::move(label)) {}

// `transform` touches only a success: an error, such as that for an unknown label, passes through
// unchanged.
Result<bool> Window::is_maximized() const {
    return m_core->window_state(m_label).transform(
        [](const WindowState& state) { return state.maximized; });
}

Result<void> Window::maximize() const {
    return m_core->window_action(m_label, WindowAction::maximize);
}
Result<void> Window::unmaximize() const {
    return m_core->window_action(m_label, WindowAction::unmaximize);
}
Result<void> Window::minimize() const {
    return m_core->window_action(m_label, WindowAction::minimize);
}
Result<void> Window::close() const {
    return m_core->window_action(m_label, WindowAction::close);
}
Result<void> Window::show() const {
    return m_core->window_action(m_label, WindowAction::show);
}
Result<void> Window::set_focus() const {
    return m_core->window_action(m_label, WindowAction::set_focus);
}
// A `WindowAction` carries no argument, so the flag selects one of two actions.
Result<void> Window::set_always_on_top(bool on_top) const {
    return m_core->window_action(
        m_label, on_top ? WindowAction::set_always_on_top : WindowAction::unset_always_on_top);
}

}  // namespace velto::fw
