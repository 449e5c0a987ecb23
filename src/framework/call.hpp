#pragma once
// The call a handler runs in: its arguments, the injected states, the calling window and the
// application.

#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "framework/app_handle.hpp"
#include "framework/command_args.hpp"
#include "framework/held_state.hpp"
#include "framework/payload.hpp"
#include "framework/window.hpp"
#include "records/result.hpp"

namespace velto::fw {

// The call a handler runs in. Not thread-safe: one handler owns it.
class Call {
public:
    Call(std::string_view command, Payload& payload, AppHandle app, std::optional<Window> window,
         HeldState held = {}, const Headers* headers = nullptr);

    std::string_view command() const { return m_command; }
    const CommandArgs& args() const { return m_args; }
    // The argument `key` moved out of the payload, for a handler that hands it on whole (an
    // event's payload), so that a large one is never held twice; null is left in its place.
    // Fails as args().member(key) does.
    Result<json> take(std::string_view key);
    // The call's request headers: where a bytes call carries its other arguments.
    const Headers& headers() const;
    const AppHandle& app() const { return m_app; }
    // The calling window, or the framework's error that the caller is not a window's webview.
    Result<Window> window() const;
    // A managed state, or the framework's state-not-managed error naming `key` and the command.
    template <class S>
    Result<std::shared_ptr<S>> state(std::string_view key = "state") const {
        if (auto s = m_app.try_state<S>())
            return s;
        return state_not_managed(key, typeid(S).name());
    }

    // The state that the command's table entry holds (`Command::holds`), locked since before
    // the handler started and until it returns; or the state-not-managed error.
    template <class S>
    auto held(std::string_view key = "state") const
        -> Result<decltype(&*std::declval<typename S::Guard&>())> {
        if (m_held.guard && m_held.type && *m_held.type == typeid(S))
            return &*static_cast<Holding<S>*>(m_held.guard.get())->guard;
        return state_not_managed(key, typeid(S).name());
    }
    // Lets go of the held state (the framework does so before it answers).
    void release_held() { m_held = {}; }

    template <class S>
    struct Holding {
        std::shared_ptr<S> state;
        typename S::Guard guard;
    };

private:
    Error state_not_managed(std::string_view key, std::string_view type) const;

    std::string_view m_command;
    Payload& m_payload;
    CommandArgs m_args;
    AppHandle m_app;
    std::optional<Window> m_window;
    HeldState m_held;
    const Headers* m_headers;
};

}  // namespace velto::fw
