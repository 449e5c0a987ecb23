// Where the page may navigate, and what leaves the application for the desktop's handlers.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>

#include "framework/gtk/detail/gtk_internal.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::fw::gtk_detail {

// "scheme://host[:port]" of a URI, lower-cased scheme and host, or "null" when it has none.
std::string origin_of(const char* uri) {
    if (!uri)
        return "null";
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return "null";
    std::string origin = "null";
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme && host && *host) {
        const std::string s = records::ascii_lower(scheme), h = records::ascii_lower(host);
        origin = s + "://" + h;
        const int port = g_uri_get_port(parsed);
        const bool default_port = (s == "http" && port == 80) || (s == "https" && port == 443);
        if (port > 0 && !default_port)
            origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

bool is_web_address(std::string_view target) {
    return records::ascii_istarts_with(target, "http://") ||
           records::ascii_istarts_with(target, "https://");
}

// Documents without an origin of their own that frames and the page may load.
bool inert_document(std::string_view target) {
    return records::ascii_istarts_with(target, "about:") ||
           records::ascii_istarts_with(target, "data:") ||
           records::ascii_istarts_with(target, "blob:");
}

bool external_scheme(std::string_view target) {
    static constexpr std::string_view prefixes[] = {"http://", "https://", "mailto:", "tel:"};
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view p) { return records::ascii_istarts_with(target, p); });
}

// Navigation lock-down. WebKit does not say at the action stage whether a navigation is the
// main frame's, so web addresses of other origins are let through to the response stage,
// where a main-frame document of another origin is stopped before it replaces the page
// (and handed to the desktop's browser); a frame's document of another origin is refused
// there too. Every other scheme of another origin is stopped at once.
gboolean Callbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (origin_of(uri) == content_origin)
            return FALSE;
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            // A frame of another origin would share the page's clipboard access: refused.
            if (uri && inert_document(uri))
                return FALSE;
            webkit_policy_decision_ignore(decision);
            gtk_log().info("frame of window {} from another origin refused", record->label);
            if (record->backend->test_switch())
                record->backend->record(std::string("frame refused ") + uri);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        gtk_log().info("navigation of window {} to another origin stopped", record->label);
        if (uri && is_web_address(uri))
            record->backend->launch(uri);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second window of web content: web, mail and phone addresses leave the app.
        webkit_policy_decision_ignore(decision);
        if (external_scheme(target))
            record->backend->launch(target);
        return TRUE;
    }
    if (origin_of(uri) == content_origin || is_web_address(target) || inert_document(target))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    gtk_log().info("navigation of window {} to {} stopped", record->label, target);
    return TRUE;
}

// A main-frame load of another origin that fails (unreachable, stopped) must not replace
// the page with WebKit's error page.
gboolean Callbacks::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
    return origin_of(uri) != content_origin;
}

void GtkBackend::launch(const std::string& uri) {
    if (m_record_opens) {
        record("open " + uri);
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        gtk_log().error("cannot open {}: {}", uri, error ? error->message : "unknown error");
        g_clear_error(&error);
    }
}

Result<void> GtkBackend::open_external(std::string_view target) {
    // Only web, mail and phone addresses leave the application; GIO hands them to the
    // desktop's default handler directly, no shell and no command line involved.
    if (!external_scheme(target))
        return fail("not allowed to open: " + records::quoted_input(target));
    const std::string uri(target);
    if (m_record_opens) {
        record("open " + uri);
        return {};
    }
    auto result = std::make_shared<std::promise<Result<void>>>();
    auto future = result->get_future();
    post_to_ui([uri, result] {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            result->set_value(Result<void>{});
        } else {
            result->set_value(
                fail("cannot open " + uri + ": " + (error ? error->message : "unknown error")));
            g_clear_error(&error);
        }
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("the application is closing");
    }
}

}  // namespace velto::fw::gtk_detail
