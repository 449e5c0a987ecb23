#pragma once
// One authorised request to the backend service, as the client's operations describe it, and
// the helpers that read its answer.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http.hpp"
#include "platform/url.hpp"
#include "records/records.hpp"
#include "records/result.hpp"

namespace velto::azure {

// One authorised backend request and its endpoint's failure texts.
struct ServiceCall {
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

}  // namespace velto::azure
