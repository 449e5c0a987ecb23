#pragma once
// Redeeming an authorization code (with its PKCE verifier) at the identity provider's token
// endpoint. The code, the verifier and the tokens never reach a log line.

#include <chrono>
#include <string>

#include "records/json.hpp"
#include "records/result.hpp"

namespace velto::auth_server {

struct TokenRequest {
    std::string authority;  // the token endpoint is this followed by "/oauth2/v2.0/token"
    std::string client_id;
    std::string code;
    std::string redirect_uri;
    std::string scope;
    std::string code_verifier;
};

struct ExchangeTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
};

// The token endpoint's answer for a status of 200 to 299 whose body is one JSON value, of any
// type; otherwise the failure text the page sees.
Result<json> exchange_code_for_tokens(TokenRequest request, ExchangeTimeouts timeouts = {});

// Empty when `url` is an absolute https URL, or http to a loopback host; otherwise why not.
std::string token_url_problem(std::string_view url);

}  // namespace velto::auth_server
