#pragma once
// Errors are values: every fallible operation across a module seam answers Result<T>, whose
// error is the text the user (or the page) sees. Exceptions never cross seams. A layer whose
// callers decide by more than a kind names its own error type: Result<T, E> (the HTTP client's
// transport failures).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto {

struct Error;

template <class T, class E = Error>
class Result;

namespace detail {
template <class R>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};
// What calling F with the value (none for Result<void>) answers.
template <class F, class... V>
using invoke_t = std::remove_cvref_t<std::invoke_result_t<F, V...>>;
}  // namespace detail

// What kind of failure an error is, for the code that decides by it; never shown.
enum class ErrorKind {
    none,
    not_found,      // a file or program that does not exist (ENOENT)
    timed_out,      // a wait that ran out (ETIMEDOUT, a pipe's deadline)
    not_connected,  // a request to a peer that is not (or no longer) connected
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::none;
    // Equal as the user sees them: by their text.
    bool operator==(const Error& other) const { return message == other.message; }
};

// Makes an error from anything a std::string can be built from: `return fail("text");`
inline Error fail(std::string message) {
    return Error{std::move(message)};
}
inline Error fail(ErrorKind kind, std::string message) {
    return Error{std::move(message), kind};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit
    Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, E> && !std::is_same_v<std::decay_t<U>, T>)
        Result(U&& value)
        : m_state(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

    bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(m_state); }
    E&& error() && { return std::get<1>(std::move(m_state)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : T(std::forward<U>(fallback));
    }

    // As std::expected's: `and_then` chains a step that may fail, `transform` one that cannot,
    // `or_else` handles the error (answering a value, or an error of its own).
    template <class F>
    auto and_then(F&& f) & {
        return and_then_(*this, std::forward<F>(f));
    }
    template <class F>
    auto and_then(F&& f) const& {
        return and_then_(*this, std::forward<F>(f));
    }
    template <class F>
    auto and_then(F&& f) && {
        return and_then_(std::move(*this), std::forward<F>(f));
    }
    template <class F>
    auto transform(F&& f) & {
        return transform_(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform(F&& f) const& {
        return transform_(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform(F&& f) && {
        return transform_(std::move(*this), std::forward<F>(f));
    }
    template <class F>
    Result or_else(F&& f) const& {
        return ok() ? *this : Result(std::forward<F>(f)(error()));
    }
    template <class F>
    Result or_else(F&& f) && {
        return ok() ? std::move(*this) : Result(std::forward<F>(f)(std::move(*this).error()));
    }

private:
    template <class Self, class F>
    static auto and_then_(Self&& self, F&& f) {
        using R = detail::invoke_t<F, decltype(std::forward<Self>(self).value())>;
        static_assert(detail::is_result<R>::value, "and_then takes a step that answers a Result");
        if (!self.ok())
            return R(std::forward<Self>(self).error());
        return std::forward<F>(f)(std::forward<Self>(self).value());
    }
    template <class Self, class F>
    static auto transform_(Self&& self, F&& f) {
        using U = detail::invoke_t<F, decltype(std::forward<Self>(self).value())>;
        if (!self.ok())
            return Result<U, E>(std::forward<Self>(self).error());
        if constexpr (std::is_void_v<U>) {
            std::forward<F>(f)(std::forward<Self>(self).value());
            return Result<U, E>();
        } else {
            return Result<U, E>(std::forward<F>(f)(std::forward<Self>(self).value()));
        }
    }

    std::variant<T, E> m_state;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

    template <class F>
    auto and_then(F&& f) const& {
        using R = detail::invoke_t<F>;
        static_assert(detail::is_result<R>::value, "and_then takes a step that answers a Result");
        return ok() ? std::forward<F>(f)() : R(error());
    }
    template <class F>
    auto and_then(F&& f) && {
        using R = detail::invoke_t<F>;
        static_assert(detail::is_result<R>::value, "and_then takes a step that answers a Result");
        return ok() ? std::forward<F>(f)() : R(std::move(m_error));
    }
    template <class F>
    auto transform(F&& f) const& {
        using U = detail::invoke_t<F>;
        if (!ok())
            return Result<U, E>(error());
        if constexpr (std::is_void_v<U>) {
            std::forward<F>(f)();
            return Result<U, E>();
        } else {
            return Result<U, E>(std::forward<F>(f)());
        }
    }
    template <class F>
    Result or_else(F&& f) const& {
        return ok() ? *this : Result(std::forward<F>(f)(error()));
    }
    template <class F>
    Result or_else(F&& f) && {
        return ok() ? std::move(*this) : Result(std::forward<F>(f)(std::move(m_error)));
    }

private:
    E m_error{};
    bool m_failed = false;
};

}  // namespace velto

// Passes an error on in a line. `VELTO_TRY(name, expr);` declares `name` as the value of the
// Result `expr` and returns its error from the enclosing function when there is one;
// `VELTO_TRY(expr);` does the same for a Result whose value is not wanted (or Result<void>).
#define VELTO_TRY(...) \
    VELTO_TRY_PICK_(__VA_ARGS__, VELTO_TRY_DECLARE_, VELTO_TRY_CHECK_, unused)(__VA_ARGS__)
#define VELTO_TRY_PICK_(a, b, chosen, ...) chosen
#define VELTO_TRY_JOIN_(a, b) a##b
#define VELTO_TRY_TEMP_(line) VELTO_TRY_JOIN_(velto_try_result_, line)
#define VELTO_TRY_CHECK_(expr)                                                   \
    do {                                                                         \
        if (auto VELTO_TRY_TEMP_(__LINE__) = (expr); !VELTO_TRY_TEMP_(__LINE__)) \
            return std::move(VELTO_TRY_TEMP_(__LINE__)).error();                 \
    } while (false)
#define VELTO_TRY_DECLARE_(name, expr)                       \
    auto VELTO_TRY_TEMP_(__LINE__) = (expr);                 \
    if (!VELTO_TRY_TEMP_(__LINE__))                          \
        return std::move(VELTO_TRY_TEMP_(__LINE__)).error(); \
    auto name = std::move(VELTO_TRY_TEMP_(__LINE__)).value()
