/*
 * Answers the callback server's requests from the method and raw target alone, and builds the page
 * that sends the browser back to the application. The page is a fixed head, the deep-link prefix
 * as a script literal and a fixed tail; serving it only copies the finished text, so nothing from
 * a request gets into the HTML. Query and fragment are instead picked up by the page's script in
 * the browser, which is the only place the fragment can be read, since browsers do not send it to
 * a server.
 */
#include "auth_server/routes.hpp"

#include "auth_server/log.hpp"

namespace velto::auth_server {
namespace {

// Ends in the middle of a script statement, right after "var deepLink = ", so a JavaScript
// expression has to follow directly. The html delimiter keeps quotes and parentheses in the page
// from ending the raw string.
constexpr std::string_view k_page_head = R"html(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>Authentication Success</title>
  <style>
    * {
      margin: 0;
      padding: 0;
      box-sizing: border-box;
    }
    body {
      font-family: -apple-system, BlinkMacSystemFont, 'San Francisco', 'Helvetica Neue', Helvetica, sans-serif;
      display: flex;
      justify-content: center;
      align-items: center;
      min-height: 100vh;
      background: #ffffff;
      color: #000000;
    }
    .container {
      text-align: center;
      padding: 3rem;
      max-width: 500px;
    }
    .success-icon {
      font-size: 5rem;
      margin-bottom: 1rem;
      color: #000000;
      animation: scaleIn 0.5s ease-out;
    }
    @keyframes scaleIn {
      0% { transform: scale(0); }
      50% { transform: scale(1.2); }
      100% { transform: scale(1); }
    }
    h1 {
      margin: 1rem 0;
      font-size: 2rem;
      font-weight: 500;
      color: #000000;
    }
    p {
      font-size: 1.1rem;
      color: #000000;
      margin-top: 0.5rem;
    }
    p.tip {
      font-size: 0.9em;
      color: #666;
      margin-top: 1rem;
    }
    .spinner {
      width: 40px;
      height: 40px;
      margin: 2rem auto 0;
      border: 4px solid rgba(0, 0, 0, 0.1);
      border-top: 4px solid #000000;
      border-radius: 50%;
      animation: spin 1s linear infinite;
    }
    @keyframes spin {
      0% { transform: rotate(0deg); }
      100% { transform: rotate(360deg); }
    }
    .error {
      color: #ff6b6b;
      margin-top: 1rem;
      display: none;
    }
  </style>
</head>
<body>
  <div class="container">
    <div class="success-icon">✓</div>
    <h1>Authentication Successful!</h1>
    <p>Redirecting back to Velto...</p>
    <p class="tip"><strong>Tip:</strong> Check "Always allow" in the dialog to skip this step next time.</p>
    <div class="spinner"></div>
    <p class="error" id="error"></p>
  </div>
  <script>
    (function () {
      var errorEl = document.getElementById('error');
      var spinner = document.querySelector('.spinner');
      try {
        console.log('[AuthCallback] Starting OAuth callback handling');
        var query = window.location.search;
        var hash = window.location.hash;
        console.log('[AuthCallback] Has query params:', query.length > 0);
        console.log('[AuthCallback] Has hash fragment:', hash.length > 0);
        var deepLink = )html";

// Goes on with the statement the head left open, so it must begin with an operator. The nested
// timers add up: the redirect comes after 500 ms, the attempt to close the window after 1500 ms
// and the closing hint after 2000 ms. The hint is needed because browsers commonly refuse to let a
// script close a window it did not open.
constexpr std::string_view k_page_tail = R"html( + query + hash;
        console.log('[AuthCallback] Redirecting to custom protocol');
        setTimeout(function () {
          console.log('[AuthCallback] Executing redirect...');
          window.location.href = deepLink;
          setTimeout(function () {
            console.log('[AuthCallback] Attempting to close window...');
            window.close();
            setTimeout(function () {
              errorEl.textContent = 'You can now close this window and return to Velto.';
              errorEl.style.display = 'block';
              errorEl.style.color = '#000000';
              spinner.style.display = 'none';
            }, 500);
          }, 1000);
        }, 500);
      } catch (error) {
        console.error('[AuthCallback] Error handling callback:', error);
        errorEl.textContent = 'An error occurred. Please close this window and try again.';
        errorEl.style.display = 'block';
        spinner.style.display = 'none';
      }
    })();
  </script>
</body>
</html>
)html";

// The prefix as a JavaScript string literal that is safe inside a script element.
std::string script_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "'";
    for (char ch : text) {
        // Plain char may be signed; a negative value would miss the 0x80 test below and give a
        // wrong index into hex.
        const auto c = static_cast<unsigned char>(ch);
        // A list of what may pass, so quotes, backslashes, "<" and line feeds are escaped and
        // cannot end the literal or the script element. Bytes from 0x80 up stay as they are,
        // because a \x escape stands for one whole character and would tear a multi-byte UTF-8
        // sequence apart.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '-' || c == '.' ||
                           c == '_' || c >= 0x80;
        if (plain) {
            out += ch;
        } else {
            // One digit for each half of the byte: a single quote is 0x27 and becomes \x27, and
            // "<" is 0x3c and becomes \x3c.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    out += '\'';
    return out;
}

// The first path segment of a raw target: from after one leading "/" to the next "/" or the
// end of the path (the query never counts).
std::string_view first_segment(std::string_view target) {
    // Without a "?" the search gives npos and substr keeps the whole target. "/callback?x=a/b" is
    // cut to "/callback" and yields "callback", as does "/callback/more", while "//callback"
    // yields an empty segment.
    std::string_view path = target.substr(0, target.find('?'));
    if (path.starts_with('/'))
        path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

Response method_not_allowed() {
    // HTTP expects a 405 to name the accepted methods in an allow header.
    return Response{.status = 405,
                    .headers = {{"content-type", "text/plain; charset=utf-8"}, {"allow", "GET"}},
                    .body = "Method Not Allowed"};
}

}  // namespace

std::string success_page(std::string_view deep_link_prefix) {
    std::string page(k_page_head);
    page += script_string(deep_link_prefix);
    page += k_page_tail;
    return page;
}

Response serve_auth_routes(const Routes& routes, std::string_view method, std::string_view target) {
    const std::string_view segment = first_segment(target);
    // The segment is judged before the method, so a POST to an unknown path gets 404, not 405. The
    // method is compared exactly, so HEAD is refused too.
    if (segment == "callback") {
        if (method != "GET")
            return method_not_allowed();
        log().info("OAuth callback endpoint hit");
        // Without a page the answer is still 200, with an empty body.
        return Response{.status = 200,
                        .headers = {{"content-type", "text/html; charset=utf-8"}},
                        .body = routes.page ? *routes.page : std::string()};
    }
    if (segment == "health") {
        if (method != "GET")
            return method_not_allowed();
        return Response{.status = 200,
                        .headers = {{"content-type", "application/json"}},
                        .body = std::string(health_body)};
    }
    return Response{.status = 404};
}

}  // namespace velto::auth_server
