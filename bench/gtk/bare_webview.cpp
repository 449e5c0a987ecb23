// The physical floor: a bare GTK window with a WebKitGTK view loading a page, printing
// "first-script <ms>" when the page's first script has set the title.
//
//   velto_gtk_bare_webview <URI> <data folder> [--serve <folder>] [--script <file>]
//
// --serve answers app://localhost/<path> from the folder (index.html for a path that names no
// file), as the application's own scheme does; --script runs the file's text at document
// start in every page; with either, the page's console lines are written out (WebKit puts them on standard error).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_folder;

const char* content_type(const std::string& path) {
    auto ends = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
    };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
    gchar* bytes = nullptr;
    gsize size = 0;
    std::string file = g_folder + path;
    if (!g_file_get_contents(file.c_str(), &bytes, &size, nullptr)) {
        file = g_folder + "/index.html";
        g_file_get_contents(file.c_str(), &bytes, &size, nullptr);
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(file));
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <URI> <data folder> [--serve <folder>] [--script <file>]\n", argv[0]);
        return 2;
    }
    std::string script;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--serve") == 0) g_folder = argv[i + 1];
        if (std::strcmp(argv[i], "--script") == 0) {
            gchar* text = nullptr;
            if (g_file_get_contents(argv[i + 1], &text, nullptr, nullptr)) script = text;
            g_free(text);
        }
    }
    gtk_init(nullptr, nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", argv[2], "base-cache-directory", argv[2], nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    if (!g_folder.empty()) {
        webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (!script.empty()) {
        WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user);
        webkit_user_script_unref(user);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    if (!g_folder.empty() || !script.empty()) {
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
    }
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
        const char* title = webkit_web_view_get_title(v);
        if (title && std::strncmp(title, "first-script ", 13) == 0) {
            std::printf("%s\n", title);
            std::fflush(stdout);
        }
    }), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    g_object_unref(context);
    g_object_unref(data);
    return 0;
}
