// Failure bodies into fixed user texts; base64.

#include "chat/azure_api/sanitize.hpp"

#include <algorithm>
#include <array>

#include "chat/azure_api/console.hpp"
#include "platform/http.hpp"
#include "platform/secret_mask.hpp"
#include "records/json.hpp"
#include "records/utf8.hpp"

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

constexpr std::size_t k_details_cap = 4096;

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
    std::string shown = escape_line_breaks(platform::redact_secrets(body));
    if (shown.size() > k_details_cap) {
        const std::size_t all = shown.size();
        shown = std::string(records::utf8_prefix(shown, k_details_cap));
        shown += " ... [truncated, " + std::to_string(all) + " bytes in all]";
    }
    return shown;
}

std::string sanitize_error_message(int status, std::string_view body, const Console& console) {
    console_err(console, details_line(body));
    for (const auto& group : k_classes)
        for (std::string_view keyword : group.keywords)
            if (contains(body, keyword))
                return with_status(group.text, status);

    auto parsed = records::parse_json(body);
    if (parsed && parsed->is_object()) {
        auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                const auto& text = message->get_ref<const std::string&>();
                if (std::none_of(k_message_keywords.begin(), k_message_keywords.end(),
                                 [&](std::string_view k) { return contains(text, k); }))
                    return "Service error: " + text + " (Status: " + platform::status_text(status) +
                           ")";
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
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::size_t data_len = text.size() - padding;
    // "=" only as the padding at the very end.
    if (auto eq = text.substr(0, data_len).find('='); eq != std::string_view::npos)
        return fail_with(invalid_byte('=', eq));
    if (data_len % 4 == 1)
        return fail_with("Encoded text cannot have a 6-bit remainder.");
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
