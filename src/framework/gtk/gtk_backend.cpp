// GTK 3 + WebKitGTK 4.1 back end. One web context (persistent profile in the application's
// folders) shared by every window; the page's content comes from the "app" scheme, its calls
// arrive as fetch POSTs on the "ipc" scheme (the request carries the frame's real Origin), and
// events go back by script evaluation. All GTK work runs on the UI thread.

#include "framework/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <random>

#include "framework/access.hpp"
#include "records/json.hpp"

namespace velto::fw {
namespace {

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

// "scheme://host[:port]" of a URI, lower-cased scheme and host, or "null" when it has none.
std::string origin_of(const char* uri) {
    if (!uri) return "null";
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return "null";
    std::string origin = "null";
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    if (scheme && host && *host) {
        std::string s = scheme, h = host;
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
        origin = s + "://" + h;
        const int port = g_uri_get_port(parsed);
        const bool default_port = (s == "http" && port == 80) || (s == "https" && port == 443);
        if (port > 0 && !default_port) origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

bool has_prefix_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool is_web_address(std::string_view target) {
    return has_prefix_nocase(target, "http://") || has_prefix_nocase(target, "https://");
}

// Documents without an origin of their own that frames and the page may load.
bool inert_document(std::string_view target) {
    return has_prefix_nocase(target, "about:") || has_prefix_nocase(target, "data:") ||
           has_prefix_nocase(target, "blob:");
}

bool external_scheme(std::string_view target) {
    static constexpr std::string_view prefixes[] = {"http://", "https://", "mailto:", "tel:"};
    std::string lower(target.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view p) { return lower.rfind(p, 0) == 0; });
}

// The call id of an ipc request ("?id=..."), or "".
std::string call_id(const char* uri) {
    std::string id;
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr) : nullptr;
    if (!parsed) return id;
    if (const char* query = g_uri_get_query(parsed)) {
        if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
            if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, "id"))) id = value;
            g_hash_table_unref(params);
        }
    }
    g_uri_unref(parsed);
    return id;
}

std::string percent_decode(std::string_view text) {
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!decoded) return std::string(text);
    std::string out = decoded;
    g_free(decoded);
    return out;
}

// --- posting to the UI thread --------------------------------------------------------------

struct UiQueue {
    std::atomic<bool> stopped{false};
};

struct UiTask {
    std::function<void()> run;
    std::shared_ptr<UiQueue> queue;
};

gboolean run_ui_task(gpointer data) {
    auto* task = static_cast<UiTask*>(data);
    if (!task->queue->stopped.load()) {
        try {
            task->run();
        } catch (const std::exception& e) {
            gtk_log().error("UI task failed: {}", e.what());
        }
    }
    return G_SOURCE_REMOVE;
}

void free_ui_task(gpointer data) { delete static_cast<UiTask*>(data); }

// --- page-side pieces ------------------------------------------------------------------------

// The transport the framework's bridge calls: a fetch POST to ipc://localhost/<command>, with
// the script-message handler as the fallback when the scheme cannot be reached.
std::string transport_script(const std::string& token) {
    return R"JS(((token) => {
  const page = Math.random().toString(36).slice(2);
  let calls = 0;
  return async (command, payload, meta) => {
  const bytes = payload instanceof Uint8Array;
  // One id per call: when the fetch dies on the way (a load the page stopped), the fallback
  // resends under the same id and the native side answers it without running it twice.
  const id = page + "-" + (++calls);
  const read = async (response) => {
    const type = response.headers.get("Content-Type") || "";
    const body = type.startsWith("application/octet-stream")
      ? await response.arrayBuffer() : JSON.parse(await response.text());
    return { ok: response.ok, body };
  };
  let response;
  try {
    response = await fetch("ipc://localhost/" + encodeURIComponent(command) + "?id=" + id, {
      method: "POST",
      headers: { "Content-Type": bytes ? "application/octet-stream" : "text/plain" },
      body: bytes ? payload : JSON.stringify(payload === undefined ? {} : payload),
    });
  } catch (error) {
    const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.veltoIpc;
    if (!handler) throw error;
    const reply = await handler.postMessage(JSON.stringify({
      token, id, command, payload: bytes ? Array.from(payload) : payload,
    }));
    return JSON.parse(reply);
  }
  return read(response);
  };
})(")JS" + token + R"JS("))JS";
}

// Window dragging from a press directly on a marked element, double click to maximize, and
// target="_blank" links to web, mail and phone addresses handed to the shell opener.
std::string page_script(const std::string& transport) {
    return R"JS((() => {
  const call = )JS" + transport + R"JS(;
  const send = (command, args) => call(command, args, {}).catch(() => {});
  document.addEventListener("mousedown", (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) ||
        !target.hasAttribute("data-drag-region")) return;
    event.preventDefault();
    send(event.detail === 2 ? "plugin:window|internal_toggle_maximize"
                            : "plugin:window|start_dragging", {});
  }, true);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest("a[href]");
    if (!link || link.target !== "_blank") return;
    const href = link.getAttribute("href") || "";
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    send("plugin:shell|open", { path: href });
  });
})();
)JS";
}

// --- the back end ---------------------------------------------------------------------------

class GtkBackend;

struct WindowRecord {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // Answers hold a weak reference: one that arrives after the window closed is dropped.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    PhysicalSize last_size;
    bool has_press = false;
    guint press_button = 0;
    gint press_x = 0;
    gint press_y = 0;
    guint32 press_time = 0;
};

// A request of the ipc scheme waiting for its answer; releases the request when dropped.
struct PendingRequest {
    WebKitURISchemeRequest* request;
    std::string origin;
    explicit PendingRequest(WebKitURISchemeRequest* r, std::string o)
        : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
    ~PendingRequest() { g_object_unref(request); }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
};

void finish_response(WebKitURISchemeRequest* request, guint status, std::string content_type,
                     GBytes* body, const std::string& allow_origin) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!allow_origin.empty()) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
        soup_message_headers_append(headers, "Vary", "Origin");
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

GBytes* bytes_of_string(std::string text) {
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

GBytes* bytes_of_vector(Bytes bytes) {
    auto* owned = new Bytes(std::move(bytes));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
}

Result<Bytes> read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char chunk[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, &error);
        if (n < 0) {
            std::string text = error ? error->message : "read failed";
            g_clear_error(&error);
            g_object_unref(stream);
            return fail("cannot read the request body: " + text);
        }
        if (n == 0) break;
        body.insert(body.end(), chunk, chunk + n);
    }
    g_object_unref(stream);
    return body;
}

class GtkDialogs;

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(GtkBackendOptions options);
    ~GtkBackend() override;

    int run(std::function<void()> started) override;
    void post_to_ui(std::function<void()> task) override;
    void exit(int code) override;
    Result<void> create_window(const WindowSettings& settings) override;
    Result<void> window_action(std::string_view label, WindowAction action) override;
    Result<WindowState> window_state(std::string_view label) override;
    std::vector<std::string> window_labels() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> current_monitor(std::string_view label) override;
    std::optional<PhysicalPosition> cursor_position() override;
    void deliver_event(const Event& event) override;
    Dialogs& dialogs() override;
    Result<void> open_external(std::string_view target) override;

    bool test_switch() const { return m_test_switch; }
    void record(std::string line);
    std::vector<std::string> records();
    std::optional<std::string> next_dialog_answer();
    // Finds a window's GtkWindow by label on the UI thread; nullptr when closed.
    GtkWindow* gtk_window(std::string_view label);

private:
    friend struct Callbacks;
    WebKitWebContext* web_context();
    WindowRecord* find(std::string_view label);
    WindowRecord* find_view(WebKitWebView* view);
    void window_destroyed(WindowRecord* record);
    void forget(WindowRecord* record);
    void handle_ipc(WebKitURISchemeRequest* request);
    using Deliver = std::function<void(const Reply&)>;
    // Dispatches a page call once per call id (the ipc request and a fallback resend share
    // it); `deliver` runs on the UI thread with the answer.
    void start_call(const std::string& id, InvokeRequest request, Deliver deliver);
    void complete_call(const std::string& id, Reply reply);
    void handle_app(WebKitURISchemeRequest* request);
    void launch(const std::string& uri);

    bool m_test_switch;
    std::shared_ptr<UiQueue> m_queue = std::make_shared<UiQueue>();
    std::atomic<GMainLoop*> m_loop{nullptr};
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exit_requested{false};
    WebKitWebContext* m_context = nullptr;
    std::vector<std::unique_ptr<WindowRecord>> m_windows;
    std::unique_ptr<GtkDialogs> m_dialogs;
    const std::string m_token = make_token();

    struct CallState {
        std::optional<Reply> answer;
        std::vector<Deliver> waiters;
        std::size_t size = 0;
    };
    std::map<std::string, CallState> m_calls;  // UI thread only
    std::deque<std::string> m_answered;
    std::size_t m_answered_bytes = 0;

    std::mutex m_records_mutex;
    std::vector<std::string> m_records;
    std::vector<std::string> m_answers;
    std::size_t m_next_answer = 0;
};

// --- dialogs -------------------------------------------------------------------------------

// Runs `build` on the UI thread and waits for the answer it hands to the promise; answers
// `fallback` when the loop ends first.
template <class T>
T wait_on_ui(GtkBackend& backend, T fallback,
             std::function<void(std::shared_ptr<std::promise<T>>)> build) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    backend.post_to_ui([promise, build = std::move(build)]() mutable { build(promise); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

std::string filters_text(const FileDialogOptions& options) {
    std::string text;
    for (const auto& filter : options.filters) {
        if (!text.empty()) text += ";";
        text += filter.name + "(";
        for (std::size_t i = 0; i < filter.extensions.size(); ++i)
            text += (i ? " " : "") + gtk_case_insensitive_pattern(filter.extensions[i]);
        text += ")";
    }
    return text;
}

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkBackend& backend) : m_backend(backend) {}

    std::optional<std::string> pick_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return file_dialog("pick_file", GTK_FILE_CHOOSER_ACTION_OPEN, options, parent);
    }
    std::optional<std::string> pick_folder(const FileDialogOptions& options,
                                           const Window* parent) override {
        return file_dialog("pick_folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options, parent);
    }
    std::optional<std::string> save_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return file_dialog("save_file", GTK_FILE_CHOOSER_ACTION_SAVE, options, parent);
    }

    bool message(const MessageDialogOptions& options, const Window* parent) override {
        const std::string label = parent ? parent->label() : "";
        if (m_backend.test_switch()) {
            m_backend.record("message " + label + ": " + options.title + ": " + options.message);
            return true;
        }
        using Promise = std::shared_ptr<std::promise<bool>>;
        return wait_on_ui<bool>(m_backend, false, [this, options, label](Promise promise) {
            static constexpr GtkMessageType kinds[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING,
                                                       GTK_MESSAGE_ERROR};
            static constexpr GtkButtonsType buttons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL,
                                                         GTK_BUTTONS_YES_NO};
            GtkWidget* dialog = gtk_message_dialog_new(
                m_backend.gtk_window(label), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                kinds[static_cast<int>(options.kind)], buttons[static_cast<int>(options.buttons)],
                "%s", options.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
            auto* held = new Promise(std::move(promise));
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    (*static_cast<Promise*>(data))
                        ->set_value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                    gtk_widget_destroy(GTK_WIDGET(d));
                }),
                held, [](gpointer data, GClosure*) { delete static_cast<Promise*>(data); },
                GConnectFlags{});
            gtk_widget_show(dialog);
        });
    }

private:
    std::optional<std::string> file_dialog(const char* kind, GtkFileChooserAction action,
                                           const FileDialogOptions& options, const Window* parent) {
        const std::string label = parent ? parent->label() : "";
        if (m_backend.test_switch()) {
            m_backend.record(std::string(kind) + " " + label + ": " + filters_text(options));
            return m_backend.next_dialog_answer();
        }
        using Answer = std::optional<std::string>;
        using Promise = std::shared_ptr<std::promise<Answer>>;
        return wait_on_ui<Answer>(m_backend, std::nullopt, [this, action, options, label](Promise promise) {
            GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
                options.title.empty() ? nullptr : options.title.c_str(),
                m_backend.gtk_window(label), action, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
            for (const auto& filter : options.filters) {
                GtkFileFilter* gtk_filter = gtk_file_filter_new();
                gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
                for (const auto& ext : filter.extensions)
                    gtk_file_filter_add_pattern(gtk_filter, gtk_case_insensitive_pattern(ext).c_str());
                gtk_file_chooser_add_filter(files, gtk_filter);
            }
            if (options.directory) gtk_file_chooser_set_current_folder(files, options.directory->c_str());
            if (options.file_name && action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_current_name(files, options.file_name->c_str());
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
            auto* held = new Promise(std::move(promise));
            g_signal_connect_data(
                chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                    Answer answer;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                            answer = name;
                            g_free(name);
                        }
                    }
                    (*static_cast<Promise*>(data))->set_value(std::move(answer));
                    g_object_unref(d);
                }),
                held, [](gpointer data, GClosure*) { delete static_cast<Promise*>(data); },
                GConnectFlags{});
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        });
    }

    GtkBackend& m_backend;
};

// --- signal handlers -----------------------------------------------------------------------

struct Callbacks {
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        record->backend->window_destroyed(record);
    }

    static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        const int scale = gtk_widget_get_scale_factor(widget);
        const PhysicalSize size{static_cast<std::uint32_t>(allocation->width * scale),
                                static_cast<std::uint32_t>(allocation->height * scale)};
        if (size.width == record->last_size.width && size.height == record->last_size.height)
            return;
        record->last_size = size;
        record->backend->emit_to_window(record->label, window_resized_event,
                                        json{{"width", size.width}, {"height", size.height}});
    }

    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        record->has_press = true;
        record->press_button = event->button;
        record->press_x = static_cast<gint>(event->x_root);
        record->press_y = static_cast<gint>(event->y_root);
        record->press_time = event->time;
        return FALSE;
    }

    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
        static_cast<WindowRecord*>(data)->has_press = false;
        return FALSE;
    }

    // Navigation lock-down. WebKit does not say at the action stage whether a navigation is the
    // main frame's, so web addresses of other origins are let through to the response stage,
    // where a main-frame document of another origin is stopped before it replaces the page
    // (and handed to the desktop's browser); frames may still show them. Every other scheme of
    // another origin is stopped at once.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (origin_of(uri) == content_origin) return FALSE;
            webkit_policy_decision_ignore(decision);
            gtk_log().info("navigation of window {} to another origin stopped", record->label);
            if (uri && is_web_address(uri)) record->backend->launch(uri);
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
            if (external_scheme(target)) record->backend->launch(target);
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
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
        return origin_of(uri) != content_origin;
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        const auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
        const bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
        const char* text = webkit_script_dialog_get_message(dialog);
        if (record->backend->test_switch()) {
            record->backend->record(std::string(confirm ? "confirm " : "alert ") + record->label +
                                    ": " + (text ? text : ""));
            if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }
        GtkWidget* box = gtk_message_dialog_new(
            record->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text ? text : "");
        gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(record->window));
        webkit_script_dialog_ref(dialog);
        g_signal_connect_data(
            box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer held) {
                auto* script = static_cast<WebKitScriptDialog*>(held);
                if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_ALERT)
                    webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
                webkit_script_dialog_close(script);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            dialog, [](gpointer held, GClosure*) {
                webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held));
            },
            GConnectFlags{});
        gtk_widget_show(box);
        return TRUE;
    }

    static gboolean on_fallback_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data);

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        auto* backend = static_cast<GtkBackend*>(data);
        WindowRecord* main = backend->find("main");
        if (!main && !backend->m_windows.empty()) main = backend->m_windows.front().get();
        return main ? main->view : nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, gtk_automation_name);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
        gtk_log().info("automation session started");
    }
};

gboolean Callbacks::on_fallback_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    char* text = jsc_value_to_string(value);
    auto parsed = records::parse_json(text ? text : "");
    g_free(text);
    const auto refuse = [&](const char* why) {
        webkit_script_message_reply_return_error_message(reply, why);
        return TRUE;
    };
    if (!parsed || !parsed->is_object()) return refuse("invalid bridge message");
    const json& message = *parsed;
    const auto token = message.find("token");
    const auto command = message.find("command");
    if (token == message.end() || !token->is_string() ||
        token->get<std::string>() != record->backend->m_token)
        return refuse("bridge message refused");
    if (command == message.end() || !command->is_string()) return refuse("invalid bridge message");
    InvokeRequest request;
    if (auto p = message.find("payload"); p != message.end()) request.payload.emplace<json>(*p);
    request.command = command->get<std::string>();
    request.window_label = record->label;
    request.webview_label = record->label;
    request.origin = origin_of(webkit_web_view_get_uri(record->view));
    std::string id;
    if (auto i = message.find("id"); i != message.end() && i->is_string()) id = i->get<std::string>();
    webkit_script_message_reply_ref(reply);
    auto held = std::shared_ptr<WebKitScriptMessageReply>(reply, webkit_script_message_reply_unref);
    // The reply is a value of the page's own script context.
    JSCContext* context = jsc_value_get_context(value);
    auto held_context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
    std::weak_ptr<int> alive = record->alive;
    record->backend->start_call(id, std::move(request), [held, held_context, alive](const Reply& answer) {
        if (alive.expired()) return;
        json body;
        if (answer) {
            const Payload& p = *answer;
            if (const json* j = std::get_if<json>(&p)) body = *j;
            else body = std::get<Bytes>(p);
        } else {
            body = answer.error().message;
        }
        const std::string out = records::dump_json(json{{"ok", answer.ok()}, {"body", body}});
        JSCValue* result = jsc_value_new_string(held_context.get(), out.c_str());
        webkit_script_message_reply_return_value(held.get(), result);
        g_object_unref(result);
    });
    return TRUE;
}

// --- GtkBackend ----------------------------------------------------------------------------

GtkBackend::GtkBackend(GtkBackendOptions options)
    : m_test_switch(options.test_switch),
      m_dialogs(std::make_unique<GtkDialogs>(*this)),
      m_answers(std::move(options.dialog_answers)) {}

GtkBackend::~GtkBackend() {
    m_queue->stopped = true;
    if (m_context) g_object_unref(m_context);
    if (GMainLoop* loop = m_loop.load()) g_main_loop_unref(loop);
}

void GtkBackend::record(std::string line) {
    gtk_log().info("test double: {}", line);
    std::lock_guard lock(m_records_mutex);
    m_records.push_back(std::move(line));
}

std::vector<std::string> GtkBackend::records() {
    std::lock_guard lock(m_records_mutex);
    return m_records;
}

std::optional<std::string> GtkBackend::next_dialog_answer() {
    std::lock_guard lock(m_records_mutex);
    if (m_next_answer >= m_answers.size()) return std::nullopt;
    std::string answer = m_answers[m_next_answer++];
    if (answer.empty()) return std::nullopt;
    return answer;
}

int GtkBackend::run(std::function<void()> started) {
    if (!gtk_init_check(nullptr, nullptr)) {
        gtk_log().error("cannot open the display");
        return 1;
    }
    m_loop = g_main_loop_new(nullptr, FALSE);
    post_to_ui(std::move(started));
    if (!m_exit_requested.load()) g_main_loop_run(m_loop.load());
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
    if (m_queue->stopped.load()) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_ui_task, new UiTask{std::move(task), m_queue},
                    free_ui_task);
}

void GtkBackend::exit(int code) {
    m_exit_code = code;
    m_exit_requested = true;
    if (GMainLoop* loop = m_loop.load()) g_main_loop_quit(loop);
    // Also from inside the loop, for an exit that races the loop's start.
    post_to_ui([this] {
        if (GMainLoop* loop = m_loop.load()) g_main_loop_quit(loop);
    });
}

WebKitWebContext* GtkBackend::web_context() {
    if (m_context) return m_context;
    const auto dirs = resolve_base_directories(context().config.identity.identifier);
    const std::string data = (dirs.app_local_data / "webview").string();
    const std::string cache = (dirs.app_cache / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    for (std::string_view scheme : {content_scheme, ipc_scheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(
        m_context, std::string(content_scheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_app(r); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        m_context, std::string(ipc_scheme).c_str(),
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkBackend*>(self)->handle_ipc(r); },
        this, nullptr);
    if (m_test_switch) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(Callbacks::on_automation_started), this);
    }
    return m_context;
}

void GtkBackend::handle_app(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (origin_of(uri) != content_origin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The serving rule decodes the path itself and drops the query: hand it both as sent.
    std::string path = "/";
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr)) {
        path = g_uri_get_path(parsed);
        if (const char* query = g_uri_get_query(parsed)) path += std::string("?") + query;
        g_uri_unref(parsed);
    }
    auto served = serve(path);
    if (!served) {
        finish_response(request, 404, "text/plain", bytes_of_string("not found"), "");
        return;
    }
    std::string type = served->content_type;
    finish_response(request, 200, type, bytes_of_vector(std::move(served->body)), "");
}

void GtkBackend::handle_ipc(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // No Origin header: nothing a page's fetch sends; treated as foreign content.
    const std::string origin = origin_header ? origin_header : "null";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string verb = method ? method : "GET";
    if (verb == "OPTIONS") {
        finish_response(request, 204, "text/plain", bytes_of_string(""), origin);
        return;
    }
    if (verb != "POST") {
        finish_response(request, 405, "text/plain", bytes_of_string("POST only"), "");
        return;
    }
    WindowRecord* record = find_view(webkit_uri_scheme_request_get_web_view(request));
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string command = percent_decode(path);

    auto body = read_body(request);
    const auto reply_error = [&](const std::string& text) {
        finish_response(request, 400, "application/json",
                        bytes_of_string(records::dump_json(json(text))), origin);
    };
    if (!body) return reply_error(body.error().message);
    const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    InvokeRequest invoke;
    if (type && std::string_view(type) == "application/octet-stream") {
        invoke.payload.emplace<Bytes>(std::move(*body));
    } else {
        auto parsed = records::parse_json(
            std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
        if (!parsed) return reply_error("invalid JSON arguments for command " + command + ": " +
                                        parsed.error().message);
        invoke.payload.emplace<json>(std::move(*parsed));
    }
    invoke.command = command;
    invoke.window_label = record ? record->label : "";
    invoke.webview_label = invoke.window_label;
    invoke.origin = origin;
    auto pending = std::make_shared<PendingRequest>(request, origin);
    std::weak_ptr<int> alive = record ? std::weak_ptr<int>(record->alive) : std::weak_ptr<int>();
    const bool windowless = record == nullptr;
    start_call(call_id(webkit_uri_scheme_request_get_uri(request)), std::move(invoke),
               [pending, alive, windowless](const Reply& reply) {
        if (!windowless && alive.expired()) return;
        if (!reply) {
            finish_response(pending->request, 400, "application/json",
                            bytes_of_string(records::dump_json(json(reply.error().message))),
                            pending->origin);
            return;
        }
        const Payload& answer = *reply;
        if (const auto* bytes = std::get_if<Bytes>(&answer)) {
            finish_response(pending->request, 200, "application/octet-stream",
                            bytes_of_vector(*bytes), pending->origin);
        } else {
            finish_response(pending->request, 200, "application/json",
                            bytes_of_string(records::dump_json(std::get<json>(answer))),
                            pending->origin);
        }
    });
}

void GtkBackend::start_call(const std::string& id, InvokeRequest request, Deliver deliver) {
    if (!id.empty()) {
        if (auto known = m_calls.find(id); known != m_calls.end()) {
            if (known->second.answer) deliver(*known->second.answer);
            else known->second.waiters.push_back(std::move(deliver));
            return;
        }
        m_calls[id].waiters.push_back(std::move(deliver));
    }
    std::weak_ptr<Backend> self = weak_from_this();
    auto direct = id.empty() ? std::make_shared<Deliver>(std::move(deliver)) : nullptr;
    dispatch(std::move(request), [self, id, direct](Reply reply) {
        auto backend = self.lock();
        if (!backend) return;
        backend->post_to_ui([self, id, direct, reply = std::move(reply)]() mutable {
            auto locked = self.lock();
            if (!locked) return;
            if (direct) {
                (*direct)(reply);
                return;
            }
            static_cast<GtkBackend*>(locked.get())->complete_call(id, std::move(reply));
        });
    });
}

void GtkBackend::complete_call(const std::string& id, Reply reply) {
    auto found = m_calls.find(id);
    if (found == m_calls.end()) return;
    CallState& state = found->second;
    state.size = reply ? std::visit([](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Bytes>) return v.size();
        else return 64;
    }, *reply) : 64;
    state.answer = std::move(reply);
    auto waiters = std::move(state.waiters);
    for (auto& waiter : waiters) waiter(*state.answer);
    // Answers stay a while for a fallback resend of the same call; the oldest go first.
    m_answered.push_back(id);
    m_answered_bytes += state.size;
    while (m_answered.size() > 256 || (m_answered_bytes > (64u << 20) && m_answered.size() > 1)) {
        auto oldest = m_calls.find(m_answered.front());
        if (oldest != m_calls.end()) {
            m_answered_bytes -= oldest->second.size;
            m_calls.erase(oldest);
        }
        m_answered.pop_front();
    }
}

Result<void> GtkBackend::create_window(const WindowSettings& settings) {
    if (find(settings.label)) return fail("a window labelled " + settings.label + " exists");
    auto record = std::make_unique<WindowRecord>();
    record->backend = this;
    record->label = settings.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string transport = transport_script(m_token);
    const std::string script = bridge_script(transport, settings.label) + "\n" + page_script(transport);
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltoIpc",
                                                                             nullptr);
    g_signal_connect(content, "script-message-with-reply-received::veltoIpc",
                     G_CALLBACK(Callbacks::on_fallback_message), record.get());

    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(view_settings, TRUE);
    webkit_settings_set_enable_developer_extras(view_settings, m_test_switch);
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, m_test_switch);

    record->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content,
        "settings", view_settings, "is-controlled-by-automation", m_test_switch ? TRUE : FALSE,
        nullptr));
    record->content = content;
    g_object_unref(view_settings);

    record->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = record->window;
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(settings.width),
                                static_cast<gint>(settings.height));
    if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (settings.min_width || settings.min_height) {
            geometry.min_width = static_cast<gint>(settings.min_width.value_or(0));
            geometry.min_height = static_cast<gint>(settings.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (settings.max_width || settings.max_height) {
            geometry.max_width = static_cast<gint>(settings.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<gint>(settings.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_keep_below(window, settings.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, settings.focus);
    if (settings.x && settings.y)
        gtk_window_move(window, static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
    else if (settings.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (settings.maximized) gtk_window_maximize(window);
    if (settings.fullscreen) gtk_window_fullscreen(window);
    if (settings.visible_on_all_workspaces) gtk_window_stick(window);
    const WindowIcon& icon = context().default_window_icon;
    if (icon.width && icon.height && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    // Native file drop stays off: WebKit hands drops to the page's own drag-and-drop events,
    // and a drop the page ignores cannot navigate away (the navigation policy stops it).
    if (settings.drag_drop_enabled)
        gtk_log().warn("window {}: native file drop is not provided; the page receives drops",
                       settings.label);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
    WindowRecord* raw = record.get();
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), raw);
    g_signal_connect(window, "size-allocate", G_CALLBACK(Callbacks::on_size_allocate), raw);
    g_signal_connect(record->view, "button-press-event", G_CALLBACK(Callbacks::on_button_press), raw);
    g_signal_connect(record->view, "button-release-event", G_CALLBACK(Callbacks::on_button_release), raw);
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), raw);
    g_signal_connect(record->view, "load-failed", G_CALLBACK(Callbacks::on_load_failed), raw);
    g_signal_connect(record->view, "script-dialog", G_CALLBACK(Callbacks::on_script_dialog), raw);
    m_windows.push_back(std::move(record));

    std::string url = settings.url;
    if (!g_uri_peek_scheme(url.c_str())) {
        while (!url.empty() && url.front() == '/') url.erase(0, 1);
        url = std::string(content_origin) + "/" + url;
    }
    webkit_web_view_load_uri(raw->view, url.c_str());
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (settings.visible) gtk_widget_show(GTK_WIDGET(window));
    return {};
}

WindowRecord* GtkBackend::find(std::string_view label) {
    for (auto& record : m_windows)
        if (record->label == label) return record.get();
    return nullptr;
}

WindowRecord* GtkBackend::find_view(WebKitWebView* view) {
    for (auto& record : m_windows)
        if (record->view == view) return record.get();
    return nullptr;
}

GtkWindow* GtkBackend::gtk_window(std::string_view label) {
    WindowRecord* record = find(label);
    return record ? record->window : nullptr;
}

void GtkBackend::forget(WindowRecord* record) {
    g_signal_handlers_disconnect_by_data(record->window, record);
    g_signal_handlers_disconnect_by_data(record->view, record);
    g_signal_handlers_disconnect_by_data(record->content, record);
    g_object_unref(record->content);
    record->content = nullptr;
}

void GtkBackend::window_destroyed(WindowRecord* record) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& r) { return r.get() == record; });
    if (it == m_windows.end()) return;
    forget(record);
    m_windows.erase(it);
    if (GMainLoop* loop = m_loop.load(); m_windows.empty() && loop) {
        if (!m_exit_requested.exchange(true)) m_exit_code = 0;
        g_main_loop_quit(loop);
    }
}

Result<void> GtkBackend::window_action(std::string_view label, WindowAction action) {
    WindowRecord* record = find(label);
    if (!record) return fail("window not found: " + std::string(label));
    GtkWindow* window = record->window;
    switch (action) {
        case WindowAction::minimize: gtk_window_iconify(window); break;
        case WindowAction::maximize: gtk_window_maximize(window); break;
        case WindowAction::unmaximize: gtk_window_unmaximize(window); break;
        case WindowAction::toggle_maximize:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
        case WindowAction::close: gtk_window_close(window); break;
        case WindowAction::show: gtk_widget_show(GTK_WIDGET(window)); break;
        case WindowAction::set_focus: {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            if (gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
                gdk_window_raise(gdk);
                gdk_window_focus(gdk, gtk_get_current_event_time());
            }
            break;
        }
        case WindowAction::start_dragging:
            if (m_test_switch) {
                this->record("drag " + record->label);
                break;
            }
            if (!record->has_press) return fail("no pointer press to drag the window from");
            gtk_window_begin_move_drag(window, static_cast<gint>(record->press_button),
                                       record->press_x, record->press_y, record->press_time);
            record->has_press = false;
            break;
        case WindowAction::set_always_on_top: gtk_window_set_keep_above(window, TRUE); break;
        case WindowAction::unset_always_on_top: gtk_window_set_keep_above(window, FALSE); break;
    }
    return {};
}

Result<WindowState> GtkBackend::window_state(std::string_view label) {
    WindowRecord* record = find(label);
    if (!record) return fail("window not found: " + std::string(label));
    GtkWindow* window = record->window;
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    WindowState state;
    const char* title = gtk_window_get_title(window);
    state.title = title ? title : "";
    state.maximized = gtk_window_is_maximized(window);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.visible = gtk_widget_get_visible(widget);
    state.focused = gtk_window_is_active(window);
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.decorated = gtk_window_get_decorated(window);
    state.resizable = gtk_window_get_resizable(window);
    state.closable = gtk_window_get_deletable(window);
    state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
    const int scale = gtk_widget_get_scale_factor(widget);
    state.scale_factor = scale;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    state.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    state.outer_size = state.inner_size;
    state.inner_position = {x * scale, y * scale};
    state.outer_position = state.inner_position;
    if (gdk) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        state.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                            static_cast<std::uint32_t>(frame.height * scale)};
        state.outer_position = {frame.x * scale, frame.y * scale};
    }
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    state.theme = dark ? Theme::dark : Theme::light;
    return state;
}

std::vector<std::string> GtkBackend::window_labels() {
    std::vector<std::string> labels;
    for (auto& record : m_windows) labels.push_back(record->label);
    return labels;
}

Monitor monitor_of(GdkMonitor* monitor) {
    Monitor out;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.name = model ? model : "";
    out.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
    out.position = {area.x * scale, area.y * scale};
    out.scale_factor = scale;
    return out;
}

std::vector<Monitor> GtkBackend::monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
}

std::optional<Monitor> GtkBackend::current_monitor(std::string_view label) {
    WindowRecord* record = find(label);
    GdkDisplay* display = gdk_display_get_default();
    if (!record || !display) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
    if (!gdk) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x, y};
}

void GtkBackend::deliver_event(const Event& event) {
    const std::string script = event_script(event);
    for (auto& record : m_windows) {
        if (event.target && *event.target != record->label) continue;
        webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

Dialogs& GtkBackend::dialogs() { return *m_dialogs; }

void GtkBackend::launch(const std::string& uri) {
    if (m_test_switch) {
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
    if (!external_scheme(target)) return fail("not allowed to open: " + std::string(target));
    const std::string uri(target);
    if (m_test_switch) {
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
            result->set_value(fail("cannot open " + uri + ": " + (error ? error->message : "unknown error")));
            g_clear_error(&error);
        }
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("the application is closing");
    }
}

}  // namespace

std::shared_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
    return std::make_shared<GtkBackend>(std::move(options));
}

std::vector<std::string> gtk_test_records(Backend& backend) {
    auto* gtk = dynamic_cast<GtkBackend*>(&backend);
    return gtk ? gtk->records() : std::vector<std::string>{};
}

std::string gtk_case_insensitive_pattern(std::string_view extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

}  // namespace velto::fw
