#pragma once
// One rule set for which names carry secrets, for every log line that shows outside text: the
// backend client's console, the tool server client's log. A name any of them ever hid is hidden
// by all of them.

#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// What a name (a JSON member, a header, a query or connection-string key, a command-line option
// without its dashes) says of its value. ASCII case is ignored.
enum class SecretName {
    none,
    secret,
    // The whole value, whatever its scheme ("Basic ...", "SharedKey a:b"), to the end of a
    // header line.
    credential_header,
    // A secret only as "name=value": a function key in a URL, an error code in a JSON body.
    url_key,
};
SecretName secret_name(std::string_view name);
// A value under this name never reaches a log, in whatever form it comes.
bool names_secret(std::string_view name);

// For "--name=value" whose name is secret: where its value starts.
std::optional<std::size_t> secret_option_value(std::string_view arg);
// For "--name" whose name is secret: the next argument is its value.
bool is_secret_option(std::string_view arg);

// The text with every value after a secret name and "=" or ":" (quotes and blanks allowed around
// the separator), and after "Bearer ", replaced by "[REDACTED]".
std::string redact_secrets(std::string_view text);

}  // namespace velto::platform
