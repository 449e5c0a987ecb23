/*
 * Decides from a name whether its value is secret, and blanks such values in text. secret_name
 * holds the rules; names_secret and the two option functions narrow its answer for command lines,
 * while redact_secrets uses the full answer because the kind decides which separators count and
 * where a value ends. The functions share no state beyond the constant lists.
 */
#include "platform/secret_mask.hpp"

#include <algorithm>

#include "records/text.hpp"

namespace velto::platform {

namespace {

// Connection-string keys and passwords, signatures, client secrets and tokens.
constexpr std::string_view secret_names[] = {
    "accountkey",
    "sharedaccesskey",
    "sharedaccesssignature",
    "password",
    "pwd",
    "sig",
    "signature",
    "client_secret",
    "clientsecret",
    "secret",
    "access_token",
    "refresh_token",
    "id_token",
    "apikey",
    "api_key",
    "api-key",
    "token",
    "subscription-key",
};
// Any name holding one of these words ("userPassword", "session_token").
constexpr std::string_view secret_words[] = {"password", "passwd", "secret", "token"};
constexpr std::string_view credential_headers[] = {"authorization", "proxy-authorization"};
constexpr std::string_view url_keys[] = {"code"};

constexpr std::string_view redacted = "[REDACTED]";

// The hyphen belongs to a name, so "x-api-key" is looked up whole and not as "key".
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Where an unquoted value stops: the separators of connection strings, queries, JSON and markup,
// or a blank.
bool ends_value(char c) {
    return c == ';' || c == '&' || c == '"' || c == '\'' || c == ',' || c == '<' || c == '}' ||
           is_blank(c);
}

bool ends_line(char c) {
    return c == '\r' || c == '\n';
}

// An exact comparison, so the lists must be kept in lower case to match the folded name.
bool listed(std::string_view folded, const auto& names) {
    return std::find(std::begin(names), std::end(names), folded) != std::end(names);
}

}  // namespace

// The first rule that fits wins. The narrow url_key comes last, so a name that also fits a broader
// rule is treated as fully secret.
SecretName secret_name(std::string_view name) {
    const std::string folded = records::ascii_lower(name);
    if (listed(folded, credential_headers))
        return SecretName::credential_header;
    if (listed(folded, secret_names))
        return SecretName::secret;
    // "x-functions-key", "Ocp-Apim-Subscription-Key", "x-api-key" and the like.
    if (folded.size() > 4 && (folded.ends_with("-key") || folded.ends_with("_key")))
        return SecretName::secret;
    // Matches anywhere in the name, so "max_tokens" is hidden as well.
    for (std::string_view word : secret_words)
        if (folded.find(word) != std::string::npos)
            return SecretName::secret;
    if (listed(folded, url_keys))
        return SecretName::url_key;
    return SecretName::none;
}

// Leaves out url_key, so "--code=5" is not a secret option.
bool names_secret(std::string_view name) {
    const SecretName kind = secret_name(name);
    return kind == SecretName::secret || kind == SecretName::credential_header;
}

// For "--token=abc" the equals sign is at 7 and the answer is 8, where "abc" starts. The first "="
// splits, so the value may hold more of them; an empty value gives the argument's length.
std::optional<std::size_t> secret_option_value(std::string_view arg) {
    if (!arg.starts_with("--"))
        return std::nullopt;
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos || !names_secret(arg.substr(2, equals - 2)))
        return std::nullopt;
    return equals + 1;
}

// An argument with "=" carries its own value, so the one after it is not taken for a secret.
bool is_secret_option(std::string_view arg) {
    return arg.starts_with("--") && arg.find('=') == std::string_view::npos &&
           names_secret(arg.substr(2));
}

// Goes through the text once, copying what it keeps; each branch moves i forward, which ends the
// loop. "password": "x" comes out as "password": "[REDACTED]", its quotes kept.
std::string redact_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Names are only looked up from their first character, so the tail of a longer word is not
        // taken for a name.
        const bool word_start = i == 0 || !is_word_char(text[i - 1]);
        // "Bearer <token>"
        if (word_start && records::ascii_istarts_with(text.substr(i), "bearer ")) {
            std::size_t v = i + 7;
            while (v < text.size() && text[v] == ' ')
                ++v;
            std::size_t e = v;
            while (e < text.size() && !ends_value(text[e]))
                ++e;
            // With no token after it, "Bearer" falls through and is handled as an ordinary word.
            if (e > v) {
                out.append(text.substr(i, v - i));
                out.append(redacted);
                i = e;
                continue;
            }
        }
        if (!word_start || !is_word_char(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t name_end = i;
        while (name_end < text.size() && is_word_char(text[name_end]))
            ++name_end;
        const SecretName kind = secret_name(text.substr(i, name_end - i));
        std::size_t p = name_end;
        // Steps over the closing quote of a quoted name, as in a JSON member.
        if (p < text.size() && (text[p] == '"' || text[p] == '\''))
            ++p;
        while (p < text.size() && text[p] == ' ')
            ++p;
        const char separator = p < text.size() ? text[p] : '\0';
        // Thus "?code=abc" is masked while "code": 404 stays readable.
        const bool separated =
            separator == '=' || (separator == ':' && kind != SecretName::url_key);
        if (kind == SecretName::none || !separated) {
            // Copies only the name; the quote and blanks p looked past are scanned again as
            // ordinary text.
            out.append(text.substr(i, name_end - i));
            i = name_end;
            continue;
        }
        ++p;
        while (p < text.size() && text[p] == ' ')
            ++p;
        char quote = 0;
        if (p < text.size() && (text[p] == '"' || text[p] == '\''))
            quote = text[p++];
        std::size_t e = p;
        if (quote) {
            while (e < text.size() && text[e] != quote) {
                // Skips the escaped character, so a \" inside the value does not end it. The bound
                // keeps e within the text; without a closing quote the mask runs to the end.
                if (text[e] == '\\' && e + 1 < text.size())
                    ++e;
                ++e;
            }
        } else if (kind == SecretName::credential_header && separator == ':') {
            // The value may hold blanks and commas, so only the line's end stops it:
            // "Authorization: Basic abc" keeps nothing after the colon but the space.
            while (e < text.size() && !ends_line(text[e]))
                ++e;
            while (e > p && text[e - 1] == ' ')
                --e;
        } else {
            while (e < text.size() && !ends_value(text[e]))
                ++e;
        }
        // Name, separator and opening quote are kept as written. A closing quote sits at e and is
        // copied by a later turn; an empty value gets no mask.
        out.append(text.substr(i, p - i));
        if (e > p)
            out.append(redacted);
        i = e;
    }
    return out;
}

}  // namespace velto::platform
