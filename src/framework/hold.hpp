#pragma once
// How a command names the managed state whose lock its calls wait for.

#include <functional>
#include <memory>
#include <typeinfo>
#include <utility>

#include "framework/app_handle.hpp"
#include "framework/call.hpp"
#include "framework/held_state.hpp"

namespace velto::fw {

// Takes a managed state's lock for a call and then calls `granted`, without a thread waiting
// for the lock meanwhile. `fw::holds<S>` is the one for the state S.
using Hold = void (*)(const AppHandle& app, std::function<void(HeldState)> granted);

template <class S>
void holds(const AppHandle& app, std::function<void(HeldState)> granted) {
    auto state = app.try_state<S>();
    if (!state) {
        granted({});
        return;
    }
    S& shared = *state;
    shared.lock_then(
        [state = std::move(state), granted = std::move(granted)](typename S::Guard guard) {
            auto holding = std::make_shared<Call::Holding<S>>(
                Call::Holding<S>{.state = state, .guard = std::move(guard)});
            granted(HeldState{.type = &typeid(S), .guard = std::move(holding)});
        });
}

}  // namespace velto::fw
