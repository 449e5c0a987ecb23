// GTK 3 + WebKitGTK 4.1 back end. One web context (persistent profile in the application's
// folders) shared by every window; the page's content comes from the "app" scheme, its calls
// arrive as fetch POSTs on the "ipc" scheme (the request carries the frame's real Origin), and
// events go back by script evaluation. All GTK work runs on the UI thread.

#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <random>

#include "framework/gtk/compositing.hpp"
#include "framework/gtk/detail/gtk_internal.hpp"
#include "framework/gtk/engine_choices.hpp"

namespace velto::fw::gtk_detail {

namespace {

// --- posting to the UI thread --------------------------------------------------------------

struct UiTask {
    std::function<void()> run;
    std::shared_ptr<UiQueue> queue;
    bool started = false;
};

gboolean run_ui_task(gpointer data) {
    auto* task = static_cast<UiTask*>(data);
    task->started = true;
    --task->queue->waiting;
    if (!task->queue->stopped.load()) {
        try {
            task->run();
        } catch (const std::exception& e) {
            gtk_log().error("UI task failed: {}", e.what());
        }
    }
    return G_SOURCE_REMOVE;
}

void free_ui_task(gpointer data) {
    auto* task = static_cast<UiTask*>(data);
    if (!task->started)
        --task->queue->waiting;
    delete task;
}

}  // namespace

spdlog::logger& gtk_log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto named = spdlog::get("Velto::framework::gtk");
        return named ? named : spdlog::default_logger();
    }();
    return *logger;
}

// A random token that only the top frame's bridge knows: it guards the script-message
// fallback, which (unlike the ipc scheme) cannot tell which frame sent a message.
std::string make_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", device());
        token += part;
    }
    return token;
}

WebKitWebView* Callbacks::on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    WindowRecord* main = backend->find("main");
    if (!main && !backend->m_windows.empty())
        main = backend->m_windows.front().get();
    return main ? main->view : nullptr;
}

void Callbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, gtk_automation_name);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
    gtk_log().info("automation session started");
}

// --- GtkBackend ----------------------------------------------------------------------------

GtkBackend::GtkBackend(GtkBackendOptions options)
    : m_doubles(std::move(options.test_doubles)),
      m_test_switch(m_doubles != nullptr),
      m_record_opens(m_test_switch && !options.system_opener),
      m_dialogs(make_gtk_dialogs(*this)) {}

GtkBackend::~GtkBackend() {
    m_queue->stopped = true;
    if (m_context)
        g_object_unref(m_context);
    if (GMainLoop* loop = m_loop.load())
        g_main_loop_unref(loop);
}

int GtkBackend::run(BackendHost& host, std::function<void()> started) {
    m_host = &host;
    if (!gtk_init_check(nullptr, nullptr)) {
        gtk_log().error("cannot open the display");
        return 1;
    }
    gtk_log().info("{}", process_compositing().reason);
    m_loop = g_main_loop_new(nullptr, FALSE);
    post_to_ui(std::move(started));
    if (!m_exit_requested.load())
        g_main_loop_run(m_loop.load());
    // Nothing posted from now on runs; windows go, and their web processes with them.
    m_queue->stopped = true;
    auto windows = std::move(m_windows);
    for (auto& record : windows) {
        forget(record.get());
        gtk_widget_destroy(GTK_WIDGET(record->window));
    }
    windows.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return m_exit_code.load();
}

void GtkBackend::post_to_ui(std::function<void()> task) {
    if (m_queue->stopped.load())
        return;
    ++m_queue->waiting;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_ui_task, new UiTask{std::move(task), m_queue},
                    free_ui_task);
}

void GtkBackend::exit(int code) {
    m_exit_code = code;
    m_exit_requested = true;
    if (GMainLoop* loop = m_loop.load())
        g_main_loop_quit(loop);
    // Also from inside the loop, for an exit that races the loop's start.
    post_to_ui([this] {
        if (GMainLoop* loop = m_loop.load())
            g_main_loop_quit(loop);
    });
}

WebKitWebContext* GtkBackend::web_context() {
    if (m_context)
        return m_context;
    const auto dirs = resolve_base_directories(host().context().config.identity.identifier);
    const std::string data = (dirs.app_local_data / "webview").string();
    const std::string cache = (dirs.app_cache / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = engine_web_context(manager, app_engine_choices(process_compositing().composited));
    g_object_unref(manager);
    g_signal_connect(m_context, "download-started", G_CALLBACK(Callbacks::on_download_started),
                     this);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    for (std::string_view scheme : {content_scheme, ipc_scheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(
        m_context, std::string(content_scheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) {
            static_cast<GtkBackend*>(self)->handle_app(r);
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        m_context, std::string(ipc_scheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) {
            static_cast<GtkBackend*>(self)->handle_ipc(r);
        },
        this, nullptr);
    if (m_test_switch) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(Callbacks::on_automation_started), this);
    }
    return m_context;
}

}  // namespace velto::fw::gtk_detail

namespace velto::fw {

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
    return std::make_shared<gtk_detail::GtkBackend>(std::move(options));
}

void prepare_gtk_process() {
    const CompositingChoice& compositing = gtk_detail::prepare_compositing();
    gtk_detail::engine_environment(gtk_detail::app_engine_choices(compositing.composited));
    // A fixed threshold: glibc's own rises after the first large free, and from then on each
    // payload-sized buffer stays in the heap after the call.
    constexpr int large_buffer_bytes = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, large_buffer_bytes);
}

}  // namespace velto::fw
