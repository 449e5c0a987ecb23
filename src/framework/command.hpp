#pragma once
// One command, a plugin's or the application's, and a call of it as its handler sees it: the
// arguments read as record fields are (with the framework's argument texts), the injected states,
// the calling window and the application.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/payload.hpp"
#include "records/records.hpp"

namespace velto::fw {

// Reads arguments from a payload, each the way a record field of its type is read
// (records::from_json), so that an argument fails with a field's texts. Every failure is the full
// page text: "invalid args `{key}` for command `{command}`: {detail}".
class CommandArgs {
public:
    CommandArgs(std::string_view command, const Payload& payload);

    // The arguments as sent: a JSON value, or bytes.
    const Payload& payload() const { return m_payload; }

    // The argument `key` as a T: a record, or a value a field may hold (a text, a boolean, a
    // number, json, a list), or std::string_view for a text left in the payload, so that a large
    // one is not copied. Absent fails; null is read as the type reads it (json takes it).
    template <class T>
    Result<T> read(std::string_view key) const {
        static_assert(!records::is_optional<T>::value, "an optional argument is read by optional");
        VELTO_TRY(member, lookup(key, Presence::required));
        return from_member<T>(key, *member);
    }
    // The same for an argument that may be left out: absent or null, it is nothing.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        VELTO_TRY(member, lookup(key, Presence::optional));
        if (!member)
            return std::optional<T>();
        VELTO_TRY(value, from_member<T>(key, *member));
        return std::optional<T>(std::move(value));
    }
    // The member `key` as sent, not read into any type: for a bound checked before it is read.
    // Null is a member; absent fails.
    Result<const json*> member(std::string_view key) const;

    // The framework's argument error for `key`: "invalid args `{key}` for command ...".
    Error invalid(std::string_view key, std::string_view detail) const;

private:
    enum class Presence { required, optional };
    // The member for `key`, or the bytes-payload failure, or for a required argument the
    // missing-key one. An optional argument that is absent or null has no member (null); a
    // required one may be null.
    Result<const json*> lookup(std::string_view key, Presence presence) const;

    template <class T>
    Result<T> from_member(std::string_view key, const json& member) const {
        auto value = records::from_json<T>(member);
        if (!value)
            return invalid(key, value.error().message);
        return value;
    }

    std::string_view m_command;
    const Payload& m_payload;
};

// A managed state's lock taken for a call before its handler runs; empty when the state is
// not managed.
struct HeldState {
    const std::type_info* type = nullptr;  // the state's type, S in fw::Shared<T> form
    std::shared_ptr<void> guard{};         // keeps the state and its S::Guard
};

// The call a handler runs in. Not thread-safe: one handler owns it.
class Call {
public:
    Call(std::string_view command, Payload& payload, AppHandle app, std::optional<Window> window,
         HeldState held = {}, const Headers* headers = nullptr);

    std::string_view command() const { return m_command; }
    const CommandArgs& args() const { return m_args; }
    // The argument `key` moved out of the payload, for a handler that hands it on whole (an
    // event's payload), so that a large one is never held twice; null is left in its place.
    // Fails as args().value(key) does.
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

enum class Runs { task, at_once };

// A command's handler: it answers a JSON value (or, for the framework's own file and resource
// commands, bytes) or an error text. Tables list plain functions and lambdas answering either.
class Handler {
public:
    Handler() = default;
    template <class F>
    requires std::is_invocable_v<const F&, Call&> &&(!std::is_same_v<std::decay_t<F>, Handler>)
        Handler(F f)  // NOLINT: implicit, so that a table lists its functions as they are
        : m_body(wrap(std::move(f))) {}

    Result<Payload> operator()(Call& call) const { return m_body(call); }
    explicit operator bool() const noexcept { return static_cast<bool>(m_body); }

private:
    template <class F>
    static std::function<Result<Payload>(Call&)> wrap(F f) {
        if constexpr (std::is_pointer_v<F>) {
            if (!f)
                return {};
        }
        using Answer = std::remove_cvref_t<std::invoke_result_t<const F&, Call&>>;
        if constexpr (std::is_same_v<Answer, Result<Payload>>) {
            return f;
        } else {
            static_assert(std::is_same_v<Answer, Result<json>>,
                          "a handler answers Result<json> or Result<Payload>");
            return [f = std::move(f)](Call& call) -> Result<Payload> {
                return f(call).transform([](json&& value) { return Payload(std::move(value)); });
            };
        }
    }

    std::function<Result<Payload>(Call&)> m_body;
};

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

// One command, of a plugin or of the application: its name, how it runs, its handler.
struct Command {
    std::string_view name;  // a plugin's is the part after "|" in "plugin:<plugin>|<name>"
    Runs runs;
    Handler handler;
    // The state whose lock the call waits for before its handler runs (in the lock's queue,
    // not on a thread): for handlers that work on that state from start to end. Such a
    // command always runs as a task.
    Hold holds = nullptr;
};

// Each subsystem exposes its table as `fw::CommandTable <subsystem>_commands();`
using CommandTable = std::span<const Command>;

}  // namespace velto::fw
