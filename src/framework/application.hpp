#pragma once
// A built application: its event loop, run once, and the handle of it.

#include <memory>

#include "framework/app_handle.hpp"

namespace velto::fw {

class Core;
class Holdings;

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
    Application(std::shared_ptr<Core> core, std::shared_ptr<Holdings> holdings);

    // Shared with every handle.
    std::shared_ptr<Core> m_core;
    // The application's alone, and let go first: the managed states go with the application,
    // and with them the handles they hold.
    std::shared_ptr<Holdings> m_holdings;
};

}  // namespace velto::fw
