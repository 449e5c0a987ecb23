// The physical floor: a bare GTK window with a WebKitGTK view loading a page, printing
// "first-script <ms>" when the page's first script has set the title.
//
//   velto_gtk_bare_webview <URI> <data folder> [--serve <folder>] [--script <file>]
//                          [--floor yes] [--choices <names>] [--size <width>x<height>]
//                          [--automation yes]
//
// --serve answers app://localhost/<path> from the folder (index.html for a path that names no
// file), as the application's own scheme does; --script runs the file's text at document
// start in every page; with either, the page's console lines are written out (WebKit puts them on
// standard error).
// --floor answers fetch POSTs to ipc://localhost/<name> at once, the least any bridge over the
// engine's scheme path can cost: "size" answers the body's length, "bytes" a body of the asked
// length, "burst" evaluates a script per event, "report" writes the body as a line (and ends the
// window when it holds "done"), anything else answers its own body. --choices applies the
// engine settings the application chooses (engine_choices.hpp), by name; "app" and
// "app-composited" are those of the application's windows without and with compositing.
// --size sets the view's size (1200x800 unless given). --automation lets WebKitWebDriver drive
// the view, in a session whose browser name is "velto-bare".
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/gtk/engine_choices.hpp"

namespace {

// Set by --serve before the page is loaded. While it is empty the app scheme is not registered, so
// serve() does not run.
std::string g_folder;

// Chosen by the end of the path alone, with case counted: "a.js" is text/javascript, while "a.JS"
// falls through to the general binary type.
const char* content_type(const std::string& path) {
    auto ends = [&](const char* tail) {
        // The length test comes first because the subtraction would wrap around for a path shorter
        // than the ending.
        const std::size_t n = std::strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".css"))
        return "text/css";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".woff2"))
        return "font/woff2";
    if (ends(".png"))
        return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // Any path with ".." in it gets the index page, even where the dots are part of a plain file
    // name.
    if (path.empty() || path == "/" || path.find("..") != std::string::npos)
        path = "/index.html";
    gchar* bytes = nullptr;
    gsize size = 0;
    std::string file = g_folder + path;
    if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
        // file is changed as well as read, because the content type is taken from it below:
        // "/settings" is then sent as text/html. If the index cannot be read either, the body is
        // empty.
        file = g_folder + "/index.html";
        g_file_get_contents(file.c_str(), &bytes, &size, nullptr);
    }
    // The stream takes over the buffer and frees it with g_free, so bytes must not be freed here.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                     content_type(file));
    g_object_unref(stream);
}

// Takes over the caller's reference to body and drops it at the end, so callers pass a fresh
// GBytes and do not touch it again.
void answer(WebKitURISchemeRequest* request, guint status, GBytes* body, const char* type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_replace(headers, "Content-Type", type);
    // The response takes over the headers, so unlike the objects below they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// g_bytes_new copies the text, so callers may pass a temporary string.
GBytes* text_bytes(const std::string& text) {
    return g_bytes_new(text.data(), text.size());
}

// Runs on the GTK main thread and answers before it returns, with no queue or worker between: what
// is left is the cost of the scheme path itself.
void floor_ipc(WebKitURISchemeRequest* request, gpointer) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // The preflight that the engine sends before some cross-origin POSTs. It needs just the
    // headers that answer() adds, so it is settled before a body is read.
    if (method && std::strcmp(method, "OPTIONS") == 0)
        return answer(request, 204, text_bytes(""), "text/plain");
    std::string name = webkit_uri_scheme_request_get_path(request);
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    std::string body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        char chunk[64 * 1024];
        gssize n = 0;
        // Reads to the end of the body in steps of up to 64 KiB. An error gives a negative count
        // and ends the loop like the end of the data does, leaving what was read so far.
        while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
            body.append(chunk, static_cast<std::size_t>(n));
        g_object_unref(stream);
    }
    // The page's JSON arguments: the first number in them.
    const auto digits = body.find_first_of("0123456789");
    const std::size_t number =
        digits == std::string::npos ? 0 : std::strtoull(body.c_str() + digits, nullptr, 10);
    if (name == "size")
        return answer(request, 200, text_bytes(std::to_string(body.size())), "application/json");
    if (name == "bytes") {
        // The zeroed block is handed over without a copy and freed together with the GBytes.
        return answer(request, 200, g_bytes_new_take(g_malloc0(number), number),
                      "application/octet-stream");
    }
    // A JSON string, so the body is two bytes longer than asked: 5 gives "xxxxx" in quotes, 7
    // bytes.
    if (name == "text") {
        return answer(request, 200, text_bytes("\"" + std::string(number, 'x') + "\""),
                      "application/json");
    }
    if (name == "burst") {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        // The scripts are all handed to the engine before the request is answered, and no callback
        // waits for them. The page must have defined __floor_event; the first call passes {"n":0}.
        for (std::size_t i = 0; i < number; ++i) {
            const std::string script = "window.__floor_event({\"n\":" + std::to_string(i) + "});";
            webkit_web_view_evaluate_javascript(view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
        return answer(request, 200, text_bytes("null"), "application/json");
    }
    if (name == "report") {
        std::printf("%s\n", body.c_str());
        // Flushed at once, so that a program reading through a pipe gets the line now and not when
        // the buffer fills.
        std::fflush(stdout);
        // The answer goes out before the main loop is told to stop. The search below includes the
        // quotes, so the word done inside a longer string does not end the run.
        answer(request, 200, text_bytes("null"), "application/json");
        if (body.find("\"done\"") != std::string::npos)
            gtk_main_quit();
        return;
    }
    answer(request, 200, text_bytes(body), "application/json");
}

// The two application names are compared whole and stand alone; any other text goes to
// engine_choices_from as it is.
unsigned choices_named(const char* names) {
    using namespace velto::fw::gtk_detail;
    if (std::strcmp(names, "app") == 0)
        return app_engine_choices(false);
    if (std::strcmp(names, "app-composited") == 0)
        return app_engine_choices(true);
    return engine_choices_from(names);
}

// Hands the session the one view that main made, passed along as the signal's data, instead of
// opening a new one.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

// Names the browser for the session and connects the signal through which the session asks for its
// view. The session keeps what it needs of info, so the reference is dropped here.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velto-bare");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), view);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<const char*> args(argv, argv + argc);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s <URI> <data folder> [--serve <folder>] [--script <file>]\n",
                     argv[0]);
        return 2;
    }
    std::string script;
    bool floor = false;
    bool automated = false;
    unsigned choices = 0;
    int width = 1200;
    int height = 800;
    // Options come in pairs after the two fixed arguments. A last name without a value is ignored,
    // and so is an unknown name together with its value.
    for (std::size_t i = 3; i + 1 < args.size(); i += 2) {
        const char* name = args[i];
        const char* value = args[i + 1];
        if (std::strcmp(name, "--serve") == 0)
            g_folder = value;
        if (std::strcmp(name, "--floor") == 0)
            floor = std::strcmp(value, "yes") == 0;
        if (std::strcmp(name, "--automation") == 0)
            automated = std::strcmp(value, "yes") == 0;
        if (std::strcmp(name, "--choices") == 0)
            choices = choices_named(value);
        // Both numbers must be read: "800x600" passes, while "800" alone fills just the width and
        // ends the program with status 2.
        if (std::strcmp(name, "--size") == 0 && std::sscanf(value, "%dx%d", &width, &height) != 2) {
            std::fprintf(stderr, "--size wants <width>x<height>, not %s\n", value);
            return 2;
        }
        if (std::strcmp(name, "--script") == 0) {
            gchar* text = nullptr;
            // A file that cannot be read leaves script empty, and the page then loads without one.
            if (g_file_get_contents(value, &text, nullptr, nullptr))
                script = text;
            g_free(text);
        }
    }
    // Comes before gtk_init and before any engine object exists, so that the chosen environment is
    // in place when they start.
    velto::fw::gtk_detail::engine_environment(choices);
    gtk_init(nullptr, nullptr);
    // Data and cache share the given folder, so a run with a new folder starts cold and a repeated
    // one finds what the last run left.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", args[2], "base-cache-directory", args[2], nullptr);
    WebKitWebContext* context = velto::fw::gtk_detail::engine_web_context(data, choices);
    // The schemes are registered before the page is loaded. Marking ipc as secure and open to
    // cross-origin requests lets a page of the app scheme fetch from it.
    if (floor) {
        webkit_web_context_register_uri_scheme(context, "ipc", floor_ipc, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
    }
    if (!g_folder.empty()) {
        webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!script.empty()) {
        // Injected into the top frame only, so frames inside the page do not run it. The manager
        // keeps its own reference, hence the unref right after.
        WebKitUserScript* user =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    WebKitSettings* settings = webkit_settings_new();
    velto::fw::gtk_detail::apply_engine_choices(settings, choices);
    // The context, the content manager and the automation flag can be set only while the view is
    // being created, so they are all passed here and must be ready by now.
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the settings, which is why they are fetched from the
    // view again below.
    g_object_unref(settings);
    if (!g_folder.empty() || !script.empty()) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    }
    g_signal_connect(view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                         // The title may be null, and this runs at each change of it. The prefix
                         // is 13 characters with its blank, so other titles are passed over and a
                         // matching one is printed whole.
                         const char* title = webkit_web_view_get_title(v);
                         if (title && std::strncmp(title, "first-script ", 13) == 0) {
                             std::printf("%s\n", title);
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    // Closing the window ends gtk_main, as a "done" report does in floor mode.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    // Follows the creation of the view, because the handler passes that view on to the session.
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
    }
    // Loaded last, when the schemes, the script and the title handler are all in place; an earlier
    // load could set the title before anyone listens.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), args[1]);
    gtk_main();
    g_object_unref(context);
    g_object_unref(data);
    return 0;
}
