/*
 * Turns each window operation into one call on the shared backend, addressed by the window's
 * label. No window state is kept here: is_maximized asks for a fresh WindowState at every call,
 * and the other operations send a WindowAction whose Result goes back to the caller unchanged.
 */
#include "framework/window.hpp"

#include "framework/detail/core.hpp"

namespace velto::fw {

Window::Window(std::shared_ptr<Backend> backend, std::string label)
    : m_backend(std::move(backend)), m_label(std::move(label)) {}

// transform touches only a successful answer, so an error from the state query reaches the caller
// as it is.
Result<bool> Window::is_maximized() const {
    return m_backend->core().window_state(m_label).transform(
        [](const WindowState& state) { return state.maximized; });
}

Result<void> Window::maximize() const {
    return m_backend->core().window_action(m_label, WindowAction::maximize);
}
Result<void> Window::unmaximize() const {
    return m_backend->core().window_action(m_label, WindowAction::unmaximize);
}
Result<void> Window::minimize() const {
    return m_backend->core().window_action(m_label, WindowAction::minimize);
}
Result<void> Window::close() const {
    return m_backend->core().window_action(m_label, WindowAction::close);
}
Result<void> Window::show() const {
    return m_backend->core().window_action(m_label, WindowAction::show);
}
Result<void> Window::set_focus() const {
    return m_backend->core().window_action(m_label, WindowAction::set_focus);
}
Result<void> Window::set_always_on_top(bool on_top) const {
    return m_backend->core().window_action(
        m_label, on_top ? WindowAction::set_always_on_top : WindowAction::unset_always_on_top);
}

}  // namespace velto::fw
