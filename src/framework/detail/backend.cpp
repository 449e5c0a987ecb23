/*
 * Passes a host's calls on to the core that `attach` hands over, and applies the serving rule and
 * the content policy to that core's context. `attach` must come first: the calls that reach the
 * core dereference `m_core` without a test.
 */
#include "framework/detail/backend.hpp"

#include "framework/detail/core.hpp"

namespace velto::fw {

Backend::Backend() = default;
Backend::~Backend() = default;

void Backend::attach(std::unique_ptr<Core> core) {
    m_core = std::move(core);
}

void Backend::dispatch(InvokeRequest request, Responder responder) {
    m_core->dispatch(std::move(request), std::move(responder));
}

std::optional<ServedAsset> Backend::serve(std::string_view request_path) const {
    const auto& assets = m_core->context().assets;
    if (!assets)
        return std::nullopt;
    return serve_asset(*assets, request_path);
}

std::optional<std::string> Backend::content_policy(const ServedAsset& served) const {
    const auto& context = m_core->context();
    // A prefix test, so that a type with parameters, such as "text/html; charset=utf-8", gets the
    // policy too.
    if (!context.config.security.csp || !served.content_type.starts_with("text/html"))
        return std::nullopt;
    std::vector<std::string_view> hashes;
    // Without an asset table the list stays empty, and the configured policy is still answered.
    if (context.assets)
        hashes = context.assets->csp_hashes(served.key);
    return policy_with_script_hashes(*context.config.security.csp, hashes);
}

void Backend::emit_to_window(std::string_view label, std::string_view event, json payload) {
    m_core->emit(event, std::move(payload), std::string(label));
}

const AppContext& Backend::context() const {
    return m_core->context();
}

AppHandle Backend::app_handle() {
    return AppHandle(shared_from_this());
}

}  // namespace velto::fw
