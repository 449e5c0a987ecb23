// The physical floor: a bare GTK window with a WebKitGTK view loading a file, printing
// "first-script <ms>" when the page's first script has set the title.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <file URI> <data folder>\n", argv[0]);
        return 2;
    }
    gtk_init(nullptr, nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", argv[2], "base-cache-directory", argv[2], nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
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
