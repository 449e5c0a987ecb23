/*
 * Passes run and handle requests on to the shared core, and defines the moves and the destructor
 * here, where the core's own header is included.
 */
#include "framework/application.hpp"

#include "framework/detail/core.hpp"

namespace velto::fw {

Application::Application(std::shared_ptr<Core> core, std::shared_ptr<Holdings> holdings)
    : m_core(std::move(core)), m_holdings(std::move(holdings)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

int Application::run() {
    return m_core->run();
}

AppHandle Application::handle() const {
    return m_core->app_handle();
}

}  // namespace velto::fw
