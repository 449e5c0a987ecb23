#include "shell/deep_link.hpp"

#include <cstdio>
#include <mutex>

#include "platform/log.hpp"

namespace velto::shell {
namespace {

constexpr std::string_view k_own_scheme = "velto://";

// The schemes of the deep-link plugin's "desktop" entry: one protocol or a list of them.
std::vector<std::string> configured_schemes(const fw::json& settings) {
    std::vector<std::string> schemes;
    if (!settings.is_object() || !settings.contains("desktop")) return schemes;
    const auto& desktop = settings["desktop"];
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

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool forbidden_host_char(char c) {
    static constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || forbidden.find(c) != forbidden.npos;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s == "..") return true;
    if (s.size() != 4 && s.size() != 6) return false;
    std::string lowered;
    for (char c : s) lowered += lower_ascii(c);
    return lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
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

std::optional<std::string> velto_url_path(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines inside are dropped.
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
    std::string text;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    if (text.substr(0, k_own_scheme.size()) != k_own_scheme) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(k_own_scheme.size());

    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after = authority_end == rest.npos ? std::string_view{} : rest.substr(authority_end);

    // Authority: [userinfo@]host[:port]; the last '@' ends the user information.
    if (auto at = authority.rfind('@'); at != authority.npos) {
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == host.npos) return std::nullopt;
        std::string_view inside = host.substr(1, close - 1);
        if (inside.empty()) return std::nullopt;
        for (char c : inside) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
            if (!ok) return std::nullopt;
        }
        std::string_view tail = host.substr(close + 1);
        if (!tail.empty() && tail.front() != ':') return std::nullopt;
        if (!tail.empty()) port = tail.substr(1);
        host = host.substr(0, close + 1);
    } else {
        auto colon = host.find(':');
        if (colon != host.npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        for (char c : host)
            if (forbidden_host_char(c)) return std::nullopt;
    }
    if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
    }

    std::string_view path = after.substr(0, after.find_first_of("?#"));
    if (path.empty()) return std::string();
    // Resolve "." and ".." segments as the URL parser does.
    std::vector<std::string_view> segments;
    std::size_t start = 1;  // path begins with '/'
    while (true) {
        auto slash = path.find('/', start);
        std::string_view segment = path.substr(start, slash == path.npos ? path.npos : slash - start);
        bool last = slash == path.npos;
        if (double_dot(segment)) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (auto segment : segments) {
        out += '/';
        out += segment;
    }
    return out;
}

bool is_auth_callback(std::string_view text) {
    auto path = velto_url_path(text);
    return path && (*path == "/auth/callback" || *path == "//auth/callback");
}

Result<void> emit_deep_link_received(const fw::AppHandle& app, std::string_view link) {
    app.emit("deep-link-received", fw::json(std::string(link)));
    return {};
}

void handle_startup_deep_link(const std::vector<std::string>& args, StartupDeepLinkState& state,
                              const fw::AppHandle& app) {
    auto& logger = velto::log("Velto");
    for (const auto& arg : args) {
        if (!is_deep_link(arg)) continue;
        logger.info("Deep link detected at startup");
        if (starts_with_msal(arg)) {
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
    app.emit("single-instance-args", std::move(list));
    for (const auto& arg : args) {
        if (!is_deep_link(arg)) continue;
        logger.info("Deep link detected in existing instance");
        if (auto emitted = emit_deep_link_received(app, arg); !emitted)
            logger.error("Failed to emit deep-link-received event: {}", emitted.error().message);
        if (auto window = app.window("main")) (void)window->set_focus();
    }
}

std::vector<std::string> configured_deep_link_schemes(const fw::AppHandle& app) {
    return configured_schemes(app.plugin_settings("deep-link"));
}

std::optional<std::string> sign_in_scheme(const fw::AppHandle& app) {
    for (auto& scheme : configured_deep_link_schemes(app))
        if (starts_with_msal(scheme)) return scheme;
    return std::nullopt;
}

}  // namespace velto::shell
