#pragma once
// A built application: its event loop, run once, and the handle of it.

#include <memory>

#include "framework/app_handle.hpp"

namespace velto::fw {

class Backend;

class Application {
public:
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    ~Application();

    // Runs the loop on the calling thread: plugin set-up, the configured windows, the set-up
    // step, then events and calls until exit. Answers the exit code. A failing set-up step is
    // logged and ends the loop with code 101.
    int run();
    AppHandle handle() const;

private:
    friend class Builder;
    explicit Application(std::shared_ptr<Backend> backend);
    std::shared_ptr<Backend> m_backend;
};

}  // namespace velto::fw
