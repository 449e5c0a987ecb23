#pragma once
// A window of the application, as the subsystems hold it (by its label), and the records its
// queries answer.

#include <cstdint>
#include <memory>
#include <string>

#include "records/result.hpp"

namespace velto::fw {

class Core;  // the framework's core, private to the framework

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

enum class Theme { unset, light, dark };

// Everything the window plugin's queries answer, read in one go.
struct WindowState {
    std::string title;
    bool maximized = false;
    bool minimized = false;
    bool visible = true;
    bool focused = false;
    bool fullscreen = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool enabled = true;
    bool always_on_top = false;
    double scale_factor = 1.0;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    Theme theme = Theme::unset;
};

// A display, as the window plugin's monitor queries answer it.
struct Monitor {
    std::string name;
    PhysicalSize size;
    PhysicalPosition position;
    double scale_factor = 1.0;
};

// A window of the application, by label. Every operation is thread-safe: from a worker it is
// posted to the UI thread and waited for. A window that closed answers an error.
class Window {
public:
    Window(std::shared_ptr<Core> core, std::string label);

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
    std::shared_ptr<Core> m_core;
    std::string m_label;
};

}  // namespace velto::fw
