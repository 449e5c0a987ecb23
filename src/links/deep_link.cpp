/*
 * Recognises deep links by how their text begins, shortens them for logs and reads the configured
 * schemes from the plugin's settings. Own links need an exact prefix, sign-in links a
 * case-insensitive one; only the path functions go through the URL parser. The debug forms redact
 * before they quote, so their callers need not. No state is kept between calls.
 */
#include "links/deep_link.hpp"

#include "platform/url.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace velto::links {
namespace {

constexpr std::string_view k_own_scheme = "velto://";

// The schemes of the deep-link plugin's "desktop" entry: one protocol or a list of them.
std::vector<std::string> configured_schemes(const fw::json& settings) {
    std::vector<std::string> schemes;
    // Missing or misshapen settings give an empty list, not an error.
    if (!settings.is_object() || !settings.contains("desktop"))
        return schemes;
    const auto& desktop = settings["desktop"];
    auto take = [&](const fw::json& protocol) {
        if (!protocol.is_object() || !protocol.contains("schemes"))
            return;
        const auto& list = protocol["schemes"];
        if (list.is_string())
            schemes.push_back(list.get<std::string>());
        // Entries that are not strings are skipped; the rest keep their order.
        if (list.is_array())
            for (const auto& scheme : list)
                if (scheme.is_string())
                    schemes.push_back(scheme.get<std::string>());
    };
    if (desktop.is_array())
        for (const auto& protocol : desktop)
            take(protocol);
    else
        take(desktop);
    return schemes;
}

bool starts_with_msal(std::string_view text) {
    // Full Unicode lower-casing maps no non-ASCII character onto 'm', 's', 'a' or 'l', so the
    // ASCII comparison of the first four bytes gives the same answer without a copy.
    return records::ascii_istarts_with(text, "msal");
}

}  // namespace

bool is_deep_link(std::string_view text) {
    if (text.size() >= k_own_scheme.size() && text.substr(0, k_own_scheme.size()) == k_own_scheme)
        return true;
    return starts_with_msal(text);
}

bool is_sign_in_link(std::string_view text) {
    return starts_with_msal(text);
}

std::string redact_deep_link(std::string_view text) {
    if (!is_deep_link(text))
        return std::string(text);
    auto cut = text.find_first_of("?#");
    if (cut == std::string_view::npos)
        return std::string(text);
    return std::string(text.substr(0, cut)) + "***";
}

std::string debug_quote(std::string_view raw) {
    // Redaction has to come first: once quoted, the text starts with a quotation mark and
    // is_deep_link would no longer recognise it.
    return records::debug_quote(redact_deep_link(raw));
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += debug_quote(items[i]);
    }
    out += ']';
    return out;
}

std::optional<std::string> velto_url_path(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || url->scheme != "velto")
        return std::nullopt;
    return url->pathname();
}

bool is_auth_callback(std::string_view text) {
    auto path = velto_url_path(text);
    // The whole path must match, so /auth/callback/ with a trailing slash is refused.
    return path && (*path == "/auth/callback" || *path == "//auth/callback");
}

std::vector<std::string> configured_deep_link_schemes(const fw::AppHandle& app) {
    return configured_schemes(app.plugin_settings("deep-link"));
}

std::optional<std::string> sign_in_scheme(const fw::AppHandle& app) {
    // The first match in configuration order wins and is returned with the letter case it has
    // there.
    for (auto& scheme : configured_deep_link_schemes(app))
        if (starts_with_msal(scheme))
            return scheme;
    return std::nullopt;
}

}  // namespace velto::links
