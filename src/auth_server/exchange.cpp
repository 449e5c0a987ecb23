/*
 * Redeems an authorization code with a single form-encoded POST and returns the JSON answer. The
 * endpoint is built from the authority and checked before the HTTP client is created; after that,
 * sending, reading, the status and parsing can each end the run with their own error text.
 * Failures are logged and returned in the same words, except for a refusal by status, whose status
 * line goes to the log while the caller gets the body alone.
 */
#include "auth_server/exchange.hpp"

#include "auth_server/log.hpp"
#include "platform/http.hpp"
#include "platform/url.hpp"
#include "records/utf8.hpp"

namespace velto::auth_server {
namespace {

Error logged_failure(std::string text) {
    // The text is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    log().error("{}", text);
    return fail(std::move(text));
}

}  // namespace

std::string token_url_problem(std::string_view url) {
    auto parsed = platform::parse_url(url);
    if (!parsed)
        return "the token endpoint is no valid URL: " + parsed.error().message;
    if (parsed->scheme != "https" && parsed->scheme != "http")
        return "the token endpoint must be an absolute https URL";
    // Plain http passes only for a loopback host, where the code and its verifier do not cross the
    // network.
    if (parsed->scheme == "http" && !platform::is_loopback_host(*parsed->host))
        return "the token endpoint must use https unless it is a loopback address";
    return {};
}

Result<json> exchange_code_for_tokens(TokenRequest request, ExchangeTimeouts timeouts) {
    auto& out = log();
    out.info("Exchanging authorization code for tokens...");
    out.info("Authority: {}", request.authority);
    out.info("Client ID: {}", request.client_id);
    out.info("Redirect URI: {}", request.redirect_uri);
    out.info("Scope: {}", request.scope);
    // Joined as it stands: an authority ending in "/t" gives "/t/oauth2/v2.0/token", and one
    // ending in "/" gets a double slash.
    const std::string url = request.authority + "/oauth2/v2.0/token";
    out.info("Token endpoint: {}", url);

    // Checked before the client sees it: no scheme is guessed and no name is looked up for a
    // text that could send the code anywhere but the provider.
    if (auto problem = token_url_problem(url); !problem.empty())
        return logged_failure("Failed to send token request: error building request: " + problem +
                              " (got \"" + url + "\")");

    platform::HttpClient client(platform::HttpOptions{.request_timeout = timeouts.total,
                                                      .connect_timeout = timeouts.connect});
    // The values are form-encoded because a redirect URI or scope may hold characters such as "&",
    // "=" or a space, which would otherwise break up the fields.
    platform::HttpRequest post{
        .method = "POST",
        .url = url,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = platform::form_encode({{"client_id", request.client_id},
                                       {"scope", request.scope},
                                       {"code", request.code},
                                       {"redirect_uri", request.redirect_uri},
                                       {"grant_type", "authorization_code"},
                                       {"code_verifier", request.code_verifier}}),
    };
    auto sent = client.send(std::move(post));
    if (!sent)
        return logged_failure("Failed to send token request: " + sent.error().message);
    auto& response = sent.value();
    const int status = response.status();
    // The body is read before the status is judged, because the error text for a refusal contains
    // it.
    auto read = response.read_all();
    if (!read)
        return logged_failure("Failed to read response: " + read.error().message);
    // Lossy, so that a body with invalid bytes still gives text to report or parse.
    const std::string body = records::utf8_lossy(read.value());

    const std::string status_line = platform::status_text(status);
    out.info("Token exchange response status: {}", status_line);
    // 200 and 299 pass, 199 and 302 do not. A 204 with an empty body passes here but fails in the
    // parse below, as empty text is no JSON value.
    if (status < 200 || status > 299) {
        out.error("Token exchange failed with status {}: {}", status_line, body);
        return fail("Token exchange failed: " + body);
    }
    auto parsed = records::parse_json(body);
    if (!parsed)
        return logged_failure("Failed to parse token response: " + parsed.error().message);
    out.info("✓ Token exchange successful - tokens received");
    return std::move(parsed).value();
}

}  // namespace velto::auth_server
