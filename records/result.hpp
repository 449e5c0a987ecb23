#pragma once
// Errors are values: every fallible operation across a module seam answers Result<T>, whose
// error is the text the user (or the page) sees. Exceptions never cross seams.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto {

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

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, T>)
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

    const Error& error() const& { return std::get<1>(m_state); }
    Error&& error() && { return std::get<1>(std::move(m_state)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : T(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

}  // namespace velto
