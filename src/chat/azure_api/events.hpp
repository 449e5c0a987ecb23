#pragma once
// What the client's operations tell the page while they run.

#include <functional>
#include <string_view>
#include <utility>

#include "framework/app_handle.hpp"

namespace velto::azure {

using json = fw::json;

// Where progress and stream events go: the application handle, or a plain function (tests,
// benchmarks). A default-constructed Events has no target: the operation then takes its
// no-progress path.
class Events {
public:
    using Emit = std::function<void(std::string_view event, json payload)>;

    Events() = default;
    Events(fw::AppHandle app)  // NOLINT: implicit, so callers pass their handle as it is
        : m_emit([app = std::move(app)](std::string_view event, json payload) {
              app.emit(event, std::move(payload));
          }) {}
    explicit Events(Emit emit) : m_emit(std::move(emit)) {}

    bool present() const { return static_cast<bool>(m_emit); }
    void emit(std::string_view event, json payload) const {
        if (m_emit)
            m_emit(event, std::move(payload));
    }

private:
    Emit m_emit;
};

}  // namespace velto::azure
