/*
 * Recognises the application's deep links among command-line arguments and hands them on. At a
 * first start the links pass through handle_startup_deep_link, which keeps a sign-in link in
 * shared state; in an instance already running, on_second_instance forwards them as events and
 * stores nothing. Both pick arguments with is_deep_link. The redaction and quoting helpers turn
 * arguments into printable text without a link's query or fragment, and the scheme lookups read
 * the deep-link plugin's settings.
 */
#include "shell/deep_link.hpp"

#include <cstdio>
#include <mutex>

#include "platform/log.hpp"
#include "platform/url.hpp"

namespace velto::shell {
namespace {

constexpr std::string_view k_own_scheme = "velto://";

// The schemes of the deep-link plugin's "desktop" entry: one protocol or a list of them.
std::vector<std::string> configured_schemes(const fw::json& settings) {
    // A missing or wrongly shaped entry adds nothing and is no error, so the result may be empty.
    // Order and duplicates are kept as configured.
    std::vector<std::string> schemes;
    if (!settings.is_object() || !settings.contains("desktop")) return schemes;
    const auto& desktop = settings["desktop"];
    // "schemes" may be a single string or an array; array elements that are not strings are
    // skipped.
    auto take = [&](const fw::json& protocol) {
        if (!protocol.is_object() || !protocol.contains("schemes")) return;
        const auto& list = protocol["schemes"];
        if (list.is_string()) schemes.push_back(list.get<std::string>());
        if (list.is_array())
            for (const auto& scheme : list)
                if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    };
    if (desktop.is_array())
        for (const auto& protocol : desktop) take(protocol);
    else
        take(desktop);
    return schemes;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_msal(std::string_view text) {
    // Full Unicode lower-casing maps no non-ASCII character onto 'm', 's', 'a' or 'l', so the
    // ASCII comparison of the first four bytes gives the same answer without a copy.
    if (text.size() < 4) return false;
    static constexpr std::string_view msal = "msal";
    for (std::size_t i = 0; i < 4; ++i)
        if (lower_ascii(text[i]) != msal[i]) return false;
    return true;
}

}  // namespace

bool is_deep_link(std::string_view text) {
    if (text.size() >= k_own_scheme.size() && text.substr(0, k_own_scheme.size()) == k_own_scheme)
        return true;
    return starts_with_msal(text);
}

std::string redact_deep_link(std::string_view text) {
    if (!is_deep_link(text)) return std::string(text);
    auto cut = text.find_first_of("?#");
    if (cut == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, cut)) + "***";
}

// Redaction runs before escaping, so the cut is found in the raw text. Bytes from 0x80 up are
// copied as they are, which keeps UTF-8 sequences whole.
std::string debug_quote(std::string_view raw) {
    std::string text = redact_deep_link(raw);
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char escaped[12];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", u);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(items[i]);
    }
    out += ']';
    return out;
}

// Gives the path without host, query or fragment, or nothing when the text does not parse or has
// another scheme.
std::optional<std::string> velto_url_path(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || url->scheme != "velto")
        return std::nullopt;
    return url->pathname();
}

bool is_auth_callback(std::string_view text) {
    auto path = velto_url_path(text);
    return path && (*path == "/auth/callback" || *path == "//auth/callback");
}

// The event carries the whole link, query and fragment included, not the redacted form.
Result<void> emit_deep_link_received(const fw::AppHandle& app, std::string_view link) {
    app.emit("deep-link-received", fw::json(std::string(link)));
    return {};
}

// An msal link is stored and emitted, an auth callback is only stored, and other own-scheme links
// are just logged. With several matching arguments the last one stays in the state.
void handle_startup_deep_link(const std::vector<std::string>& args, StartupDeepLinkState& state,
                              const fw::AppHandle& app) {
    auto& logger = velto::log("Velto");
    for (const auto& arg : args) {
        if (!is_deep_link(arg)) continue;
        logger.info("Deep link detected at startup");
        if (starts_with_msal(arg)) {
            // What lock() returns lives only for this statement, so it is gone before the event is
            // emitted.
            state.lock()->link = arg;
            (void)emit_deep_link_received(app, arg);
        } else if (is_auth_callback(arg)) {
            state.lock()->link = arg;
            logger.info("Auth callback received");
        }
    }
}

void on_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args,
                        std::string_view) {
    auto& logger = velto::log("Velto");
    logger.info("Single instance callback triggered");
    fw::json list = fw::json::array();
    for (const auto& arg : args) list.push_back(arg);
    // The full argument list goes out first, as one event, before the event for each single link.
    app.emit("single-instance-args", std::move(list));
    for (const auto& arg : args) {
        if (!is_deep_link(arg)) continue;
        logger.info("Deep link detected in existing instance");
        if (auto emitted = emit_deep_link_received(app, arg); !emitted)
            logger.error("Failed to emit deep-link-received event: {}", emitted.error().message);
        // Runs after a failed emit too, and is skipped when no window has the label "main".
        if (auto window = app.window("main")) (void)window->set_focus();
    }
}

std::vector<std::string> configured_deep_link_schemes(const fw::AppHandle& app) {
    return configured_schemes(app.plugin_settings("deep-link"));
}

// Returns the first match in configuration order, spelled as configured, or nothing when no scheme
// starts with "msal".
std::optional<std::string> sign_in_scheme(const fw::AppHandle& app) {
    for (auto& scheme : configured_deep_link_schemes(app))
        if (starts_with_msal(scheme)) return scheme;
    return std::nullopt;
}

}  // namespace velto::shell
