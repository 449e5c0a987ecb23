/*
 * Gives a handler its arguments, headers, window and state errors. The command name and the
 * payload are only referred to, so both must outlive the call.
 */
#include "framework/call.hpp"

#include <cxxabi.h>

#include <cstdlib>

namespace velto::fw {
namespace {

// Turns a type's mangled name into a readable one for error texts, or gives it back unchanged when
// that fails. The demangler allocates its result with malloc, hence the free, which accepts null.
std::string demangle(std::string_view mangled) {
    int status = 0;
    std::string name(mangled);
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && plain) {
        name = plain;
    }
    std::free(plain);
    return name;
}

}  // namespace

Call::Call(std::string_view command, Payload& payload, AppHandle app, std::optional<Window> window,
           HeldState held, const Headers* headers)
    : m_command(command),
      m_payload(payload),
      m_args(command, payload),
      m_app(std::move(app)),
      m_window(std::move(window)),
      m_held(std::move(held)),
      m_headers(headers) {}

Result<json> Call::take(std::string_view key) {
    // This check proves that the payload is a JSON object holding the key, which the unchecked get
    // and find below depend on.
    VELTO_TRY(m_args.member(key));
    return std::move(*std::get<json>(m_payload).find(key));
}

const Headers& Call::headers() const {
    static const Headers none;
    return m_headers ? *m_headers : none;
}

Result<Window> Call::window() const {
    if (m_window)
        return *m_window;
    return fail("command " + std::string(m_command) + " was not called from a window's webview");
}

Error Call::state_not_managed(std::string_view key, std::string_view type) const {
    return fail("state not managed for argument `" + std::string(key) + "` of command `" +
                std::string(m_command) + "`: " + demangle(type) +
                " must be registered with manage() before the command is used");
}

}  // namespace velto::fw
