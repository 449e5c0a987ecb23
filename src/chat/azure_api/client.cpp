/*
 * Sends authenticated requests to the chat backend and turns its answers into results or
 * user-facing errors. The base address is checked once, when create() runs, and the request paths
 * are later built on it. Chat, remote tools, usage and search each begin with bearer(), so without
 * a stored token they fail before anything is sent. Chat then goes through send() and judges the
 * status itself, while the other three go through call(), which maps statuses to error texts on
 * top of send(). The token sits behind a lock that set_auth_token() and current_auth_token() both
 * take, and each request works with the copy it took at its start.
 */
#include "chat/azure_api/client.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "build_settings.hpp"
#include "chat/azure_api/sanitize.hpp"
#include "chat/azure_api/service_call.hpp"
#include "chat/azure_api/texts.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"

namespace velto::azure {

namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::TransportError;

}  // namespace

// Accepts https for any host and http only for loopback, so the bearer token does not cross a
// network in clear text. The host is looked at only for http, because the scheme test comes first
// in the condition.
Result<std::string> validate_base_url(std::string_view url) {
    VELTO_TRY(parsed, platform::parse_url(url));
    if (parsed.scheme != "https" && parsed.scheme != "http")
        return fail("it must be an https URL");
    if (parsed.scheme == "http" && !platform::is_loopback_host(*parsed.host))
        return fail("http is allowed only to a loopback address");
    if (!parsed.username.empty() || !parsed.password.empty())
        return fail("it must not hold user information");
    if (parsed.query || parsed.fragment)
        return fail("it must not hold a query or fragment");
    // The calls append their paths to it: the parsed form, without a trailing slash.
    std::string base = parsed.href();
    while (base.ends_with('/'))
        base.pop_back();
    return base;
}

// An unset or empty variable selects the built-in address. A variable that is set but unusable is
// an error and does not fall back, and the message names which of the two sources was at fault.
Result<std::string> configured_base_url() {
    const char* env = std::getenv("VELTO_API_URL");
    const bool set = env && *env;
    const std::string text = set ? std::string(env) : std::string(build::default_api_url);
    auto base = validate_base_url(text);
    if (!base)
        return fail((set ? "VELTO_API_URL \"" : "The built-in backend address \"") + text +
                    "\" is not a usable backend address: " + base.error().message);
    return base;
}

// Returns a random version 4 UUID in its 36-character lower-case form, new for each call.
std::string make_request_id() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from what is already filled until all 16 bytes are there.
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort();  // no random source: nothing sensible can go on
        }
        filled += static_cast<std::size_t>(got);
    }
    // The high half of byte 6 holds the version and the top two bits of byte 8 the variant; the
    // remaining 122 bits stay random. For example 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    // Two digits per byte with a hyphen before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and
    // 12 digits: 32 digits and 4 hyphens, the 36 reserved above.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 0x0F];
    }
    return id;
}

Error missing_token_error() {
    return fail("No authentication token stored. Please sign in first.");
}

Error api_connect_error(const TransportError& error) {
    return fail("Failed to connect to API: " + error.message);
}

Result<AzureApiClient> AzureApiClient::create() {
    VELTO_TRY(url, configured_base_url());
    return AzureApiClient(std::move(url), HttpTimeouts{});
}

// Builds an HTTP client with the given limits and hands over to the constructor below, which sets
// up the remaining members for both.
AzureApiClient::AzureApiClient(std::string base_url, HttpTimeouts timeouts)
    : AzureApiClient(std::move(base_url),
                     std::make_shared<platform::HttpClient>(
                         platform::HttpOptions{.request_timeout = timeouts.request,
                                               .connect_timeout = timeouts.connect,
                                               .stall_timeout = timeouts.stall})) {}

// The token slot starts out without a token, so requests fail until set_auth_token() has been
// called. Slot and console sit behind shared pointers: copying those pointers shares one token and
// one console.
AzureApiClient::AzureApiClient(std::string base_url, std::shared_ptr<platform::HttpClient> http)
    : m_base_url(std::move(base_url)),
      m_http(std::move(http)),
      m_token(std::make_shared<TokenSlot>()),
      m_console(std::make_shared<Console>(Console::stdio())) {}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces the stored token.
std::optional<std::string> AzureApiClient::current_auth_token() const {
    std::lock_guard lock(m_token->lock);
    return m_token->token;
}

// The token becomes part of a header line, where a line break would end the header early. A
// refused token leaves the stored one unchanged, because the check comes before the assignment.
Result<void> AzureApiClient::set_auth_token(std::string token) {
    // The length 3 is needed: built from the literal alone, the view would stop at the NUL and
    // search only for the two line-break characters.
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return fail(
            "Invalid authentication token: it contains a line break or NUL character and cannot "
            "be sent.");
    std::lock_guard lock(m_token->lock);
    m_token->token = std::move(token);
    return {};
}

void AzureApiClient::set_console(Console console) {
    *m_console = std::move(console);
}

// Gives the full Authorization value, or the sign-in error when no token is stored.
Result<std::string> AzureApiClient::bearer() const {
    auto token = current_auth_token();
    if (!token)
        return missing_token_error();
    return "Bearer " + *token;
}

// Makes the HTTP request and reports only transport failures as errors, worded by the request's
// own send_failed. A response with status 404 or 500 is a success here, and judging it is left to
// the caller.
Result<HttpResponse> AzureApiClient::send(const std::string& authorization, Call request) const {
    HttpRequest sent_request{.method = std::move(request.method),
                             .url = {},
                             .headers = {},
                             .body = std::move(request.body)};
    // A text target is a path appended to the base address; a Url target is already complete and
    // is used as it stands, without the base.
    if (auto* path = std::get_if<std::string>(&request.target))
        sent_request.url = m_base_url + *path;
    else
        sent_request.url = std::move(std::get<platform::Url>(request.target));
    sent_request.headers.emplace_back("Authorization", authorization);
    for (auto& header : request.headers)
        sent_request.headers.push_back(std::move(header));
    auto sent = m_http->send(std::move(sent_request));
    if (!sent)
        return request.send_failed(sent.error());
    return std::move(sent).value();
}

// The order of the checks decides the text: accepted statuses first, then the fixed sign-in text
// for 401, then the request's own texts, then its general prefix with the sanitized body. An entry
// for 401 in status_texts would therefore never be used. For a remote tool, 404 gives the "not
// found" text and 500 gives "Tool execution failed: " and the cleaned-up body.
Result<HttpResponse> AzureApiClient::call(const std::string& authorization, Call request) const {
    // These three are taken out before the request is moved into send(), which does not read them;
    // afterwards they could no longer be relied on.
    const std::vector<int> accepted = std::move(request.accepted);
    auto status_texts = std::move(request.status_texts);
    const std::string status_failed = std::move(request.status_failed);
    auto sent = send(authorization, std::move(request));
    if (!sent)
        return sent;
    HttpResponse& response = *sent;
    const int status = response.status();
    if (std::find(accepted.begin(), accepted.end(), status) != accepted.end())
        return sent;
    if (status == 401)
        return fail(std::string(k_auth_failed));
    for (auto& [code, text] : status_texts)
        if (status == code)
            return fail(std::move(text));
    return fail(status_failed +
                sanitize_error_message(status, body_or(response, k_unknown_error), *m_console));
}

// ---------------------------------------------------------------------------------------------
// Streamed chat

Result<ChatStreamResult> AzureApiClient::send_chat_stream(const Events& events,
                                                          records::ChatRequest request,
                                                          std::uint32_t iteration) const {
    const Console& con = *m_console;
    // Comes before the first progress line, so a missing token returns its error without
    // announcing a request.
    VELTO_TRY(bearer_header, bearer());

    console_out(con, "Starting streaming chat message");
    console_out(con, "Number of messages: " + std::to_string(request.messages.size()));
    if (request.tools)
        console_out(con, "Number of tools: " + std::to_string(request.tools->size()));

    const std::string path = "/api/chat";
    std::string body = records::write_chat_request(request);
    // The size has to be read here, since the body is moved into the request below.
    console_out(con, "Request size: " + std::to_string(body.size()) + " bytes");
    console_out(con, "Sending POST to: " + m_base_url + path);

    // Uses send() and not call(), because the statuses below need their own console lines and the
    // body of a success is read piece by piece.
    VELTO_TRY(response, send(bearer_header,
                             {.method = "POST",
                              .target = path,
                              .headers = {{"X-Request-Id", make_request_id()},
                                          {"X-Conversation-Iteration", std::to_string(iteration)},
                                          json_content()},
                              .body = std::move(body),
                              .send_failed = [&con](const TransportError& e) {
                                  console_err(con, "❌ HTTP request failed!");
                                  console_err(con, "Error type: " + e.description);
                                  console_err(con, "Error message: " + e.message);
                                  if (e.timeout)
                                      console_err(con, "-> This is a TIMEOUT error");
                                  if (e.connect)
                                      console_err(con, "-> This is a CONNECTION error");
                                  if (e.request)
                                      console_err(con, "-> This is a REQUEST error");
                                  return fail("Failed to send streaming request: " + e.message);
                              }}));
    const int status = response.status();
    console_out(con, "✅ Response received with status: " + platform::status_text(status));

    // Any 2xx counts as success. The other statuses end here with an error, before a stream reader
    // exists.
    if (status < 200 || status > 299) {
        console_err(con, "❌ Non-success status code: " + platform::status_text(status));
        if (status == 401) {
            console_err(con, "-> 401 Unauthorized");
            return fail(std::string(k_auth_failed));
        }
        // The backend's own wording for a limit is returned to the caller as it came; only the
        // console line goes through loggable_body().
        if (status == 429) {
            std::string text =
                body_or(response, "Rate limit or quota exceeded. Please try again later.");
            console_err(con, "-> 429 Too Many Requests: " + loggable_body(text));
            return fail(std::move(text));
        }
        if (status == 400) {
            std::string text = body_or(response, "Bad request");
            console_err(con, "-> 400 Bad Request: " + loggable_body(text));
            // A 400 may be a content refusal, recognised only by a JSON object whose "error" is
            // exactly this string. With "message" set to "Blocked" the result is "Content Safety:
            // Blocked"; a missing or non-string message gets the default sentence. Anything else,
            // including a body that is not JSON, falls through to the sanitized text.
            auto parsed = records::parse_json(text);
            if (parsed && parsed->is_object()) {
                auto error = parsed->find("error");
                // The type test must come before get_ref, which throws when the value is not a
                // string.
                if (error != parsed->end() && error->is_string() &&
                    error->get_ref<const std::string&>() == "Content violates safety policies") {
                    console_err(con, "-> Content Safety Violation");
                    auto message = parsed->find("message");
                    std::string shown =
                        message != parsed->end() && message->is_string()
                            ? message->get<std::string>()
                            : "Your message contains content that violates safety guidelines.";
                    return fail("Content Safety: " + shown);
                }
            }
            return fail(sanitize_error_message(status, text, con));
        }
        return fail(sanitize_error_message(status, body_or(response, k_unknown_error), con));
    }

    console_out(con, "Starting to process streaming response...");
    ChatStreamReader reader(events, con);
    // Each turn has three outcomes: a read error, an empty value that marks the end of the body,
    // or data for the reader. After a read error finish() is not reached, so the call yields the
    // error and no partial result.
    for (;;) {
        auto piece = response.next_piece();
        // The cause goes with the text: "the connection stalled" and "it was reset" need
        // different remedies.
        if (!piece)
            return fail("Failed to read stream chunk: " + piece.error().message);
        if (!piece.value())
            break;
        reader.feed(*piece.value());
    }
    // A 204 carries no body by definition, so the reader is told when an empty stream follows from
    // the status.
    return reader.finish(status == 204);
}

// ---------------------------------------------------------------------------------------------
// Remote tools and usage

Result<json> AzureApiClient::execute_remote_tool(std::string_view tool_name,
                                                 std::string_view action,
                                                 const json& parameters) const {
    VELTO_TRY(bearer_header, bearer());
    // Built from segments: in a URL text the encoded name of a tool called ".." would still be
    // a dot segment, and the request would go to /api/execute.
    auto url = platform::parse_url(m_base_url);
    if (!url)
        return fail("Failed to send tool execution request to Azure Functions API");
    // A base that ends in a slash parses with an empty last segment. Left in place, it would put a
    // double slash before "api".
    if (!url->path.empty() && url->path.back().empty())
        url->path.pop_back();
    url->path.emplace_back("api");
    url->path.emplace_back("tools");
    url->path.push_back(platform::encode_path_segment(tool_name));
    url->path.emplace_back("execute");
    // Written by hand around the record writers: the action goes through write_string so that
    // quotes in it are escaped. The action "list" with empty parameters gives
    // {"action":"list","parameters":{}}.
    std::string body = "{\"action\":";
    records::write_string(body, action);
    body += ",\"parameters\":";
    records::write_json(body, parameters);
    body += '}';

    VELTO_TRY(response,
              call(bearer_header,
                   {.method = "POST",
                    .target = std::move(*url),
                    .headers = {{"X-Request-Id", make_request_id()}, json_content()},
                    .body = std::move(body),
                    .send_failed =
                        answer_with("Failed to send tool execution request to Azure Functions API"),
                    .status_texts = {{404, "Tool '" + std::string(tool_name) +
                                               "' not found. Please check the tool name."}},
                    .status_failed = "Tool execution failed: "}));
    return read_answer(response, records::parse_json, "Failed to parse tool execution response");
}

Result<records::UsageInfo> AzureApiClient::get_usage_stats() const {
    VELTO_TRY(bearer_header, bearer());
    // Method, body, accepted statuses and the failure prefix are left at the defaults of Call.
    // Unlike the tool and search requests, a transport failure here keeps its cause in the text.
    VELTO_TRY(response, call(bearer_header, {.target = "/api/usage",
                                             .headers = {{"X-Request-Id", make_request_id()}},
                                             .send_failed = api_connect_error}));
    return read_answer(response, record_text<records::UsageInfo>, "Failed to parse usage stats");
}

// ---------------------------------------------------------------------------------------------
// Web search

Result<records::SearchResponse> AzureApiClient::send_search_request(
    std::string query, std::optional<std::uint32_t> count) const {
    VELTO_TRY(bearer_header, bearer());
    console_out(*m_console, "Sending search request for query: " + query);
    std::string body = "{\"query\":";
    records::write_string(body, query);
    // Without a count the field is left out; a count of 0 is still sent as 0. "cats" with 3 gives
    // {"query":"cats","numResults":3}.
    if (count)
        body += ",\"numResults\":" + std::to_string(*count);
    body += '}';

    VELTO_TRY(
        response,
        call(bearer_header,
             {.method = "POST",
              .target = "/api/search",
              .headers = {{"X-Request-Id", make_request_id()}, json_content()},
              .body = std::move(body),
              .send_failed = answer_with("Failed to send search request to Azure Functions API"),
              .status_failed = "Search request failed: "}));
    auto answer = read_answer(response, record_text<records::SearchResponse>,
                              "Failed to parse search response");
    // Only a parsed answer has a count to report; a parse error is returned below without a
    // console line from here.
    if (answer)
        console_out(*m_console,
                    "Search completed with " + std::to_string(answer->organic.size()) + " results");
    return answer;
}

}  // namespace velto::azure
