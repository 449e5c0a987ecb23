/*
 * Prepares text for the log so that passwords and keys do not appear in it. JSON is walked by
 * mask_secrets, which hands lists of strings to mask_password_args, because an option and its
 * value are neighbours there. format_request_for_log applies this to a request's arguments.
 * secret_values and hide_secrets work as a pair: the first collects values from a command line,
 * the second replaces them wherever a line repeats them.
 */
#include "mcp/log_masking.hpp"

#include <algorithm>
#include <optional>

#include "mcp/request.hpp"
#include "platform/secret_mask.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::mcp {

std::string format_request_for_log(const records::JsonRpcRequest& request) {
    // Masking works on a copy, so the request that is sent keeps its real values.
    Request copy = request;
    if (copy.params && copy.params->is_object() && copy.params->contains("arguments")) {
        json& arguments = (*copy.params)["arguments"];
        // Saved before mask_secrets runs, since that call may replace the key with "***" and the
        // partial form could no longer be made.
        std::optional<json> api_key;
        if (arguments.is_object() && arguments.contains("apiKey"))
            api_key = arguments["apiKey"];
        arguments = mask_secrets(arguments);
        // The key keeps the partial form the user knows it by; a value that is no text is no key.
        if (api_key)
            arguments["apiKey"] =
                api_key->is_string() ? json(mask_api_key(api_key->get<std::string>())) : *api_key;
    }
    return request_line(copy);
}

std::string mask_api_key(std::string_view key) {
    const std::size_t length = key.size();
    if (length == 0)
        return "";
    if (length <= 8)
        return std::string(length, '*');
    // Keep whole characters: the head ends and the tail starts on a character boundary.
    const std::size_t head = records::utf8_boundary_before(key, 4);
    const std::size_t tail_start = records::utf8_boundary_after(key, length - 4);
    std::string out(key.substr(0, head));
    // A key of 12 ASCII bytes gives 4 + 8 stars + 4, one of 20 bytes gives 4 + 12 + 4. Through the
    // minimum of 8 stars, keys of 9 to 16 bytes look equally long.
    out.append(std::max<std::size_t>(length - 8, 8), '*');
    out.append(key.substr(tail_start));
    return out;
}

std::vector<std::string> mask_password_args(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        // An option in last place has no value to hide, so it does not take this branch.
        if (platform::is_secret_option(arg) && i + 1 < args.size()) {
            out.push_back(arg);
            out.push_back("***");
            // Steps over the value, which must not be examined as an option itself.
            ++i;
        } else if (auto value = platform::secret_option_value(arg)) {
            out.push_back(arg.substr(0, *value) + "***");
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

json mask_secrets(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, member] : value.items())
            out[key] = platform::names_secret(key) && !member.is_null() ? json("***")
                                                                        : mask_secrets(member);
        return out;
    }
    if (value.is_array()) {
        bool all_texts =
            std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
        // all_of is true for an empty array, hence the second test.
        if (all_texts && !value.empty()) {
            std::vector<std::string> texts;
            for (const auto& v : value)
                texts.push_back(v.get<std::string>());
            return json(mask_password_args(texts));
        }
        json out = json::array();
        for (const auto& v : value)
            out.push_back(mask_secrets(v));
        return out;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // This form has always shown the option in lower case.
        if (auto at = platform::secret_option_value(text))
            return json(records::ascii_lower(text.substr(0, *at)) + "***");
    }
    return value;
}

std::vector<std::string> secret_values(const std::vector<std::string>& args) {
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (platform::is_secret_option(args[i]) && !args[i + 1].empty())
            secrets.push_back(args[i + 1]);
    for (const auto& arg : args)
        if (auto at = platform::secret_option_value(arg); at && *at < arg.size())
            secrets.push_back(arg.substr(*at));
    return secrets;
}

std::string hide_secrets(std::string text, const std::vector<std::string>& secrets) {
    for (const auto& secret : secrets) {
        // An empty text is found at every position, so replacing it would never end.
        if (secret.empty())
            continue;
        // The search goes on behind the three stars just written; otherwise a secret such as "*"
        // would be found in its own replacement for ever.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace velto::mcp
