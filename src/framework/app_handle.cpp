/*
 * Forwards the calls of an application handle to a shared back end and its core, keeping no state
 * of its own beyond that pointer. Window lookups ask the back end for its labels first, and
 * managed state is stored and found in the core by type. Only the settings and version getters
 * accept a handle without a back end; the other calls need one.
 */
#include "framework/app_handle.hpp"

#include <algorithm>

#include "framework/detail/core.hpp"

namespace velto::fw {

AppHandle::AppHandle(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}

void AppHandle::emit(std::string_view event, json payload) const {
    m_backend->core().emit(event, std::move(payload), std::nullopt);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
    // The labels are read through the core's on_ui and not directly from this thread. The task
    // captures its own copy of the pointer, which keeps the back end alive until it has run.
    auto labels = m_backend->core().on_ui<std::vector<std::string>>([backend = m_backend] {
        return Result<std::vector<std::string>>(backend->window_labels());
    });
    // A failed query and an unknown label look the same to the caller.
    if (!labels)
        return std::nullopt;
    if (std::find(labels->begin(), labels->end(), label) == labels->end())
        return std::nullopt;
    // The label is copied, so the caller's view need not outlive the call. The window was there
    // when the labels were read and may have closed since.
    return Window(m_backend, std::string(label));
}

Dialogs& AppHandle::dialogs() const {
    return m_backend->dialogs();
}

Result<void> AppHandle::open_external(std::string_view target) const {
    return m_backend->core().open_external(target);
}

void AppHandle::post_to_ui(std::function<void()> task) const {
    m_backend->post_to_ui(std::move(task));
}

void AppHandle::exit(int code) const {
    m_backend->exit(code);
}

json AppHandle::plugin_settings(std::string_view plugin) const {
    // Gives a JSON null, the same answer the header promises for a plugin with no entry.
    if (!m_backend)
        return nullptr;
    return m_backend->context().config.plugin_settings(plugin);
}

std::string AppHandle::package_version() const {
    if (!m_backend)
        return {};
    return m_backend->context().package.version.text();
}

const std::shared_ptr<Backend>& backend_of(const AppHandle& app) {
    return app.m_backend;
}

void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> state) const {
    m_backend->core().manage(type, std::move(state));
}

// The pointer has lost its type; try_state casts it back unchecked, so the type index used here
// must be the one the state was registered under.
std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    return m_backend->core().state(type);
}

}  // namespace velto::fw
