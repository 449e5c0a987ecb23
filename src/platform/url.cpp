#include "platform/url.hpp"

#include <algorithm>

namespace velto::platform {
namespace {

constexpr char k_hex[] = "0123456789ABCDEF";

void percent(std::string& out, unsigned char c) {
    out += '%';
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0F];
}

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void form_component(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
}

}  // namespace

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) out += '&';
        first = false;
        form_component(out, name);
        out += '=';
        form_component(out, value);
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    // Only letters, digits, "-" and "_" stay: no character can end the segment, start a query
    // or fragment, or (as "." or "..") make a dot segment.
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '_') {
            out += ch;
        } else {
            percent(out, c);
        }
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 in dotted decimal.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string_view::npos) dot = host.size();
        std::string_view part = host.substr(at, dot - at);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = 0;
        for (char c : part) value = value * 10 + (c - '0');
        if (value > 255) return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

}  // namespace velto::platform
