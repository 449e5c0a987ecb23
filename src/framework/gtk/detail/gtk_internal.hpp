#pragma once
// What the files of the GTK back end share; nothing outside this folder includes it.

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/access.hpp"
#include "framework/detail/backend.hpp"
#include "framework/gtk/gtk_options.hpp"

namespace velto::fw {
struct CompositingChoice;  // compositing.hpp
}  // namespace velto::fw

namespace velto::fw::gtk_detail {

spdlog::logger& gtk_log();

// Chooses whether this process's windows composite (compositing.hpp), probing the display's GL
// when VELTO_COMPOSITING leaves it open; while the process has one thread.
const CompositingChoice& prepare_compositing();

// A random token that only the top frame's bridge knows (see the script-message fallback).
std::string make_token();

// "scheme://host[:port]" of a URI, lower-cased scheme and host, or "null" when it has none.
std::string origin_of(const char* uri);
bool is_web_address(std::string_view target);
// Documents without an origin of their own that frames and the page may load.
bool inert_document(std::string_view target);
// Web, mail and phone addresses: the only targets handed to the desktop.
bool external_scheme(std::string_view target);

// The page's transport to the ipc scheme, and the page script built on it, from the scripts
// embedded at build time (bridge/transport.js, bridge/page.js).
extern const std::string_view transport_source;
extern const std::string_view page_source;
std::string transport_script(const std::string& token);
std::string page_script(const std::string& transport);

struct UiQueue {
    std::atomic<bool> stopped{false};
    std::atomic<int> waiting{0};  // tasks posted and not yet started
};

class GtkBackend;

// A page call's answer as it goes back: written once (the value's or the error's JSON text, or
// the raw bytes) and shared by the response, a fallback resend and the copy kept for resends,
// so a large answer is neither written nor copied twice.
struct Answer {
    bool ok = false;
    bool bytes = false;
    std::string text;  // JSON text: the value when ok, the error message otherwise
    Bytes raw;         // a bytes answer
    std::size_t size() const { return bytes ? raw.size() : text.size(); }
};
using SharedAnswer = std::shared_ptr<const Answer>;
SharedAnswer make_answer(Reply reply);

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

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(GtkBackendOptions options);
    ~GtkBackend() override;

    int run(BackendHost& host, std::function<void()> started) override;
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
    void deliver_events(const std::deque<Event>& events) override;
    Dialogs& dialogs() override;
    Result<void> open_external(std::string_view target) override;

    // The application this back end runs for; set by run, used on the UI thread.
    BackendHost& host() const { return *m_host; }
    bool test_switch() const { return m_test_switch; }
    // The test doubles' recorder and dialog answers; only called under the test switch.
    void record(std::string line) { m_doubles->record(std::move(line)); }
    std::optional<std::string> next_dialog_answer() { return m_doubles->next_dialog_answer(); }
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
    using Deliver = std::function<void(const SharedAnswer&)>;
    // A page call by the window that sent it and its call id: ids are the page's own, so
    // another window's call under the same id is another call.
    using CallKey = std::pair<std::string, std::string>;
    // Dispatches a page call once per key (the ipc request and a fallback resend share it);
    // `deliver` runs on the UI thread with the answer.
    void start_call(const std::string& id, InvokeRequest request, Deliver deliver);
    void complete_call(const CallKey& key, SharedAnswer answer);
    void handle_app(WebKitURISchemeRequest* request);
    void launch(const std::string& uri);

    BackendHost* m_host = nullptr;
    const std::shared_ptr<GtkTestDoubles> m_doubles;
    const bool m_test_switch;
    const bool m_record_opens;  // the doubles stand in for the desktop opener
    std::shared_ptr<UiQueue> m_queue = std::make_shared<UiQueue>();
    std::atomic<GMainLoop*> m_loop{nullptr};
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exit_requested{false};
    WebKitWebContext* m_context = nullptr;
    std::vector<std::unique_ptr<WindowRecord>> m_windows;
    std::unique_ptr<Dialogs> m_dialogs;
    const std::string m_token = make_token();

    struct CallState {
        SharedAnswer answer;
        std::vector<Deliver> waiters;
    };
    std::map<CallKey, CallState> m_calls;  // UI thread only
    std::deque<CallKey> m_answered;
    std::size_t m_answered_bytes = 0;
};

std::unique_ptr<Dialogs> make_gtk_dialogs(GtkBackend& backend);

// The signal handlers, defined next to what they serve.
struct Callbacks {
    // window
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data);
    // navigation
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
    // dialogs
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    // downloads: a save dialog holding the page's file name decides where each one goes
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
    static gboolean on_download_destination(WebKitDownload* download, gchar* suggested,
                                            gpointer data);
    // transport
    static gboolean on_fallback_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data);
    // automation
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data);
};

}  // namespace velto::fw::gtk_detail
