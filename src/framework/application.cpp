#include "framework/application.hpp"

#include "framework/detail/core.hpp"

namespace velto::fw {

Application::Application(std::shared_ptr<Backend> backend) : m_backend(std::move(backend)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() {
    // Managed states often hold an application handle: without this the states and the back
    // end would keep each other alive.
    if (m_backend)
        m_backend->core().clear_states();
}

int Application::run() {
    return m_backend->core().run();
}

AppHandle Application::handle() const {
    return AppHandle(m_backend);
}

}  // namespace velto::fw
