#pragma once
// A window of the application, as the subsystems hold it: by its label.

#include <memory>
#include <string>

#include "records/result.hpp"

namespace velto::fw {

class Backend;  // back-end implementation (gtk or headless); private to the framework

// A window of the application, by label. Every operation is thread-safe: from a worker it is
// posted to the UI thread and waited for. A window that closed answers an error.
class Window {
public:
    Window(std::shared_ptr<Backend> backend, std::string label);

    const std::string& label() const { return m_label; }
    Result<bool> is_maximized() const;
    Result<void> maximize() const;
    Result<void> unmaximize() const;
    Result<void> minimize() const;
    Result<void> close() const;  // a close request, as the title bar's close button sends
    Result<void> show() const;
    Result<void> set_focus() const;
    Result<void> set_always_on_top(bool on_top) const;

private:
    std::shared_ptr<Backend> m_backend;
    std::string m_label;
};

}  // namespace velto::fw
