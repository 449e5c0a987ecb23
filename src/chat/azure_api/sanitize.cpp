// Failure bodies into fixed user texts; base64.

#include <algorithm>
#include <array>
#include <cctype>

#include "chat/azure_api/texts.hpp"
#include "platform/http.hpp"

namespace velto::azure {

namespace {

struct KeywordClass {
    std::array<std::string_view, 4> keywords;
    std::string_view text;  // followed by " (Status: {})"
};

constexpr KeywordClass k_classes[] = {
    {{"key vault", "KeyVault", "secret", "vault.azure.net"},
     "Configuration error: Unable to access required service settings. Please contact support."},
    {{"sql", "database", "connection string", "storage"},
     "Service configuration error: Unable to connect to data storage. Please contact support."},
    {{"x-ms-", "subnet", "PrivateLink", "azure.net"},
     "Internal service error: The service encountered a configuration issue. Please contact "
     "support."},
};

constexpr std::array<std::string_view, 4> k_message_keywords = {"vault", "secret", "connection",
                                                                "x-ms-"};

constexpr std::string_view k_unavailable =
    "Service unavailable: The API service encountered an error. Please try again later or "
    "contact support.";

// Keys whose values never reach the console: connection-string keys and passwords, signatures,
// client secrets and tokens. Matched case-insensitively, followed by "=" or ":" (JSON or header
// style, quotes and blanks allowed around the separator).
constexpr std::string_view k_secret_keys[] = {
    "accountkey",   "sharedaccesskey", "sharedaccesssignature", "password",     "pwd",
    "sig",          "signature",       "client_secret",         "clientsecret", "secret",
    "access_token", "refresh_token",   "id_token",              "apikey",       "api_key",
    "api-key",      "token",           "subscription-key",
};
// Keys whose whole value is a credential whatever its scheme ("Basic ...", "SharedKey a:b"):
// a header-style value is hidden to the end of its line.
constexpr std::string_view k_credential_headers[] = {"authorization", "proxy-authorization"};
// Query parameters that carry a key only in the "name=value" form ("code" is a function key
// in a URL, but an error code in a JSON body).
constexpr std::string_view k_query_keys[] = {"code"};

constexpr std::size_t k_details_cap = 4096;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[at + i]) != word[i]) return false;
    return true;
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool ends_value(char c) {
    return c == ';' || c == '&' || c == '"' || c == '\'' || c == ',' || c == '<' || c == '}' ||
           std::isspace(static_cast<unsigned char>(c));
}

bool ends_line(char c) { return c == '\r' || c == '\n'; }

constexpr std::string_view k_redacted = "[REDACTED]";

enum class KeyKind { none, secret, credential_header, query };

// What the key at the start of `name` (a whole word) is.
KeyKind kind_of(std::string_view name) {
    std::string folded;
    for (char c : name) folded += lower(c);
    for (std::string_view key : k_credential_headers)
        if (folded == key) return KeyKind::credential_header;
    for (std::string_view key : k_secret_keys)
        if (folded == key) return KeyKind::secret;
    // "x-functions-key", "Ocp-Apim-Subscription-Key", "x-api-key" and the like.
    if (folded.size() > 4 && (folded.ends_with("-key") || folded.ends_with("_key")))
        return KeyKind::secret;
    for (std::string_view key : k_query_keys)
        if (folded == key) return KeyKind::query;
    return KeyKind::none;
}

// The text with every secret value replaced by "[REDACTED]".
std::string redact(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool word_start = i == 0 || !is_word_char(text[i - 1]);
        // "Bearer <token>"
        if (word_start && starts_with_ci(text, i, "bearer ")) {
            std::size_t v = i + 7;
            while (v < text.size() && text[v] == ' ') ++v;
            std::size_t e = v;
            while (e < text.size() && !ends_value(text[e])) ++e;
            if (e > v) {
                out.append(text.substr(i, v - i));
                out.append(k_redacted);
                i = e;
                continue;
            }
        }
        if (!word_start || !is_word_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t name_end = i;
        while (name_end < text.size() && is_word_char(text[name_end])) ++name_end;
        const KeyKind kind = kind_of(text.substr(i, name_end - i));
        std::size_t p = name_end;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
        while (p < text.size() && text[p] == ' ') ++p;
        const char separator = p < text.size() ? text[p] : '\0';
        const bool separated = separator == '=' || (separator == ':' && kind != KeyKind::query);
        if (kind == KeyKind::none || !separated) {
            out.append(text.substr(i, name_end - i));
            i = name_end;
            continue;
        }
        ++p;
        while (p < text.size() && text[p] == ' ') ++p;
        char quote = 0;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'')) quote = text[p++];
        std::size_t e = p;
        if (quote) {
            while (e < text.size() && text[e] != quote) {
                if (text[e] == '\\' && e + 1 < text.size()) ++e;
                ++e;
            }
        } else if (kind == KeyKind::credential_header && separator == ':') {
            while (e < text.size() && !ends_line(text[e])) ++e;
            while (e > p && text[e - 1] == ' ') --e;
        } else {
            while (e < text.size() && !ends_value(text[e])) ++e;
        }
        out.append(text.substr(i, p - i));
        if (e > p) out.append(k_redacted);
        i = e;
    }
    return out;
}

// Line breaks as "\r" and "\n", so that a body can neither end its console line nor forge the
// next one.
std::string escape_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string with_status(std::string_view text, int status) {
    return std::string(text) + " (Status: " + platform::status_text(status) + ")";
}

bool contains(std::string_view body, std::string_view word) {
    return body.find(word) != std::string_view::npos;
}

std::string details_line(std::string_view body) {
    return "Full error details (terminal only): " + loggable_body(body);
}

}  // namespace

std::string loggable_body(std::string_view body) {
    std::string shown = escape_line_breaks(redact(body));
    if (shown.size() > k_details_cap) {
        const std::size_t all = shown.size();
        shown = std::string(utf8_prefix(shown, k_details_cap));
        shown += " ... [truncated, " + std::to_string(all) + " bytes in all]";
    }
    return shown;
}

std::string sanitize_error_message(int status, std::string_view body, const Console& console) {
    console_err(console, details_line(body));
    for (const auto& group : k_classes)
        for (std::string_view keyword : group.keywords)
            if (contains(body, keyword)) return with_status(group.text, status);

    auto parsed = records::parse_json(body);
    if (parsed && parsed->is_object()) {
        auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                const auto& text = message->get_ref<const std::string&>();
                if (std::none_of(k_message_keywords.begin(), k_message_keywords.end(),
                                 [&](std::string_view k) { return contains(text, k); }))
                    return "Service error: " + text + " (Status: " +
                           platform::status_text(status) + ")";
            }
        }
    }
    return with_status(k_unavailable, status);
}

std::string sanitize_error_message(int status, std::string_view body) {
    return sanitize_error_message(status, body, Console::stdio());
}

// ---------------------------------------------------------------------------------------------

namespace {

// Each byte's 6-bit value, 64 for "=", 255 outside the alphabet.
constexpr auto base64_values = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(255);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    table['='] = 64;
    return table;
}();

std::uint32_t base64_value(char c) {
    return base64_values[static_cast<unsigned char>(c)];
}

std::string invalid_byte(unsigned char c, std::size_t at) {
    return "Invalid byte " + std::to_string(c) + ", offset " + std::to_string(at) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const auto fail_with = [](std::string description) {
        return fail("Failed to decode base64 file data: " + std::move(description));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (base64_value(text[i]) == 255)
            return fail_with(invalid_byte(static_cast<unsigned char>(text[i]), i));
    }
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t data_len = text.size() - padding;
    // "=" only as the padding at the very end.
    if (auto eq = text.substr(0, data_len).find('='); eq != std::string_view::npos)
        return fail_with(invalid_byte('=', eq));
    if (data_len % 4 == 1) return fail_with("Encoded text cannot have a 6-bit remainder.");
    if (text.size() % 4 != 0 || padding > 2 || padding != (4 - data_len % 4) % 4)
        return fail_with("Invalid padding");

    // Whole groups of four symbols, then the symbols of the last group before its padding.
    const std::size_t whole = data_len / 4 * 4;
    std::vector<std::uint8_t> out(whole / 4 * 3 + (data_len - whole) * 6 / 8);
    std::uint8_t* to = out.data();
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint32_t group = base64_value(text[i]) << 18 | base64_value(text[i + 1]) << 12 |
                                    base64_value(text[i + 2]) << 6 | base64_value(text[i + 3]);
        *to++ = static_cast<std::uint8_t>(group >> 16);
        *to++ = static_cast<std::uint8_t>(group >> 8);
        *to++ = static_cast<std::uint8_t>(group);
    }
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = whole; i < data_len; ++i) {
        acc = (acc << 6) | base64_value(text[i]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *to++ = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
        }
    }
    // Bits of the last symbol that carry no data must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const std::size_t last = data_len - 1;
        return fail_with("Invalid last symbol " +
                         std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                         std::to_string(last) + ".");
    }
    return out;
}

}  // namespace velto::azure
