#pragma once
// The callback server's two routes and its refusals, matched on the raw request target.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::auth_server {

// The success page for a sign-in deep-link prefix ("msal<client id>://auth"): its script
// appends the redirect's query string and fragment, unchanged, and opens the result.
std::string success_page(std::string_view deep_link_prefix);

// {"service":"oauth-callback-server","status":"ok"}: 49 bytes, no line feed.
inline constexpr std::string_view health_body =
    R"({"service":"oauth-callback-server","status":"ok"})";

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
};

// The route table, built once per start; it holds constants only.
struct Routes {
    std::shared_ptr<const std::string> page;
};

// GET on first segment "callback": the page; GET on "health": the health body; another method
// on either: 405; anything else: 404 with an empty body. The segment is compared byte for byte,
// without decoding; the query takes no part.
Response serve_auth_routes(const Routes& routes, std::string_view method, std::string_view target);

}  // namespace velto::auth_server
