#pragma once
// A command's handler, as its table lists it.

#include <functional>
#include <type_traits>
#include <utility>

#include "framework/call.hpp"
#include "framework/payload.hpp"
#include "records/result.hpp"

namespace velto::fw {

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

}  // namespace velto::fw
