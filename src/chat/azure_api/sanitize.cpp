// Failure bodies into fixed user texts; the upload's base64.

#include "chat/azure_api/sanitize.hpp"

#include <algorithm>
#include <array>

#include "chat/azure_api/console.hpp"
#include "platform/http.hpp"
#include "platform/secret_mask.hpp"
#include "records/base64.hpp"
#include "records/json.hpp"
#include "records/utf8.hpp"

namespace velto::azure {

namespace {

struct KeywordClass {
    std::array<std::string_view, 4> keywords;
    std::string_view text;  // followed by " (Status: {})"
};

// The first matching group wins, so the order matters: a body with "vault.azure.net" also contains
// "azure.net" from the last group, but gets the configuration text because its own group comes
// first. The search is case-sensitive.
constexpr KeywordClass k_classes[] = {
    {{"key vault", "KeyVault", "secret", "vault.azure.net"},
     "Configuration error: Unable to access required service settings. Please contact support."},
    {{"sql", "database", "connection string", "storage"},
     "Service configuration error: Unable to connect to data storage. Please contact support."},
    {{"x-ms-", "subnet", "PrivateLink", "azure.net"},
     "Internal service error: The service encountered a configuration issue. Please contact "
     "support."},
};

// Checked against the parsed message only, and broader than the groups above: a plain "vault" or
// "connection" is enough here to withhold the message.
constexpr std::array<std::string_view, 4> k_message_keywords = {"vault", "secret", "connection",
                                                                "x-ms-"};

constexpr std::string_view k_unavailable =
    "Service unavailable: The API service encountered an error. Please try again later or "
    "contact support.";

// Counted in bytes after escaping; the truncation note is added on top.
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

// Redaction runs on the whole body before the cut: cutting first could leave part of a secret at
// the edge that no longer looks like one.
std::string loggable_body(std::string_view body) {
    std::string shown = escape_line_breaks(platform::redact_secrets(body));
    if (shown.size() > k_details_cap) {
        // Taken after escaping, so a line feed counts as two bytes in the reported total.
        const std::size_t all = shown.size();
        shown = std::string(records::utf8_prefix(shown, k_details_cap));
        shown += " ... [truncated, " + std::to_string(all) + " bytes in all]";
    }
    return shown;
}

std::string sanitize_error_message(int status, std::string_view body, const Console& console) {
    // Printed before any return, so the details go to the console whichever text the user gets.
    console_err(console, details_line(body));
    for (const auto& group : k_classes)
        for (std::string_view keyword : group.keywords)
            if (contains(body, keyword))
                return with_status(group.text, status);

    // With no keyword in the raw body, JSON of the form {"error": {"message": "..."}} may supply
    // its own message. Anything else, such as HTML or a message that is not a string, ends in the
    // general text.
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

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Four characters give at most three bytes, so 8 characters reserve 6; padding only makes the
    // result shorter.
    out.reserve(text.size() / 4 * 3);
    records::Base64Decoder decoder(out, {.canonical = true});
    decoder.feed(text);
    // On failure, bytes already written to out are dropped with it, so the caller gets no partial
    // file.
    if (auto whole = decoder.finish(); !whole)
        return fail("Failed to decode base64 file data: " + whole.error().message);
    return out;
}

}  // namespace velto::azure
