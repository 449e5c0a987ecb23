#pragma once
// Pieces shared by the client's source files: console prefix, fixed texts, the stream reader.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "chat/azure_api/client.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"

namespace velto::azure {

inline constexpr std::string_view k_prefix = "[Azure API Client] ";
inline constexpr std::string_view k_auth_failed = "Authentication failed. Please sign in again.";
inline constexpr std::string_view k_unknown_error = "Unknown error";
inline constexpr std::string_view k_safety_warning =
    "The AI's response was filtered for safety. The model attempted to generate content that "
    "violates safety guidelines.";
inline constexpr std::string_view k_incomplete_stream =
    "The reply ended before the service finished it. Please try again.";

void console_out(const Console& console, std::string_view text);  // adds the prefix
void console_err(const Console& console, std::string_view text);
// A failure body as the console may show it: secrets redacted, line breaks escaped, capped.
std::string loggable_body(std::string_view body);

struct AzureApiClient::Call {
    std::string method = "GET";
    // A path below the base URL, or a whole URL built from segments.
    std::variant<std::string, platform::Url> target{};
    std::vector<std::pair<std::string, std::string>> headers{};  // after Authorization
    decltype(platform::HttpRequest::body) body{};
    // Nothing came back.
    std::function<Error(const platform::TransportError&)> send_failed{};
    // The statuses that are an answer. 401 is the sign-in text, `status_texts` name others, and
    // any other is `status_failed` followed by the sanitiser's text of the body.
    std::vector<int> accepted{200};
    std::vector<std::pair<int, std::string>> status_texts{};
    std::string status_failed{};
};

// A send failure answered by a fixed text.
inline auto answer_with(std::string text) {
    return [text = std::move(text)](const platform::TransportError&) { return fail(text); };
}

inline std::pair<std::string, std::string> json_content() {
    return {"Content-Type", "application/json"};
}

// The body of a failure status as text, or the fallback when it cannot be read.
std::string body_or(platform::HttpResponse& response, std::string_view fallback);

// The whole body of an answer, parsed; `failed` when it cannot be read or parsed.
template <class Parse>
auto read_answer(platform::HttpResponse& response, Parse parse, std::string_view failed)
    -> decltype(parse(std::string_view())) {
    auto text = response.read_all();
    if (!text)
        return fail(std::string(failed));
    auto value = parse(std::string_view(text.value()));
    if (!value)
        return fail(std::string(failed));
    return value;
}

// A parser of one record's JSON text, for read_answer.
template <class R>
Result<R> record_text(std::string_view text) {
    return records::from_text<R>(text);
}

// Reads the body of a streamed chat reply: feed it the pieces as they arrive, then finish().
// Lines are split on raw bytes, so a character whose bytes arrive in two pieces stays whole.
class ChatStreamReader {
public:
    ChatStreamReader(const Events& events, const Console& console)
        : m_events(events), m_console(console) {}

    void feed(std::string_view piece);
    // End of the body. A last line without a line feed is still handled. A body that brought
    // no closing chunk fails, unless `empty_allowed` (a 204 answer, which has no body at all).
    Result<ChatStreamResult> finish(bool empty_allowed = false);

    const ChatStreamResult& partial() const { return m_result; }

private:
    void handle_line(std::string_view raw);

    const Events& m_events;
    const Console& m_console;
    std::string m_buffer;  // bytes after the last line feed
    ChatStreamResult m_result;
    bool m_closed = false;
};

// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// At most `limit` bytes of `text`, cut back to a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace velto::azure
