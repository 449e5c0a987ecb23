// Windows: creation, actions and state, monitors and the pointer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "framework/gtk/compositing.hpp"
#include "framework/gtk/detail/gtk_internal.hpp"
#include "framework/gtk/engine_choices.hpp"

namespace velto::fw::gtk_detail {

namespace {

// Creates the GTK windows that host WebKit views, and answers actions and queries that name a
// window by its label. A WindowRecord in m_windows stands for one live window, and its raw address
// is the data pointer of the signal handlers, so those handlers must be disconnected before the
// record goes. Signals write into the record (last size, last pointer press), which the resize
// event and window dragging read back later. Destroying a window leads through window_destroyed,
// which drops the record and ends the main loop when no window is left.
void emit_resized(const WindowRecord& record) {
    record.backend->host().emit_to_window(
        record.label, window_resized_event,
        json{{"width", record.last_size.width}, {"height", record.last_size.height}});
}

// GDK reports geometry in application pixels, so size and origin are both multiplied by the scale.
// A 1920x1080 monitor at x 1920 with scale 2 comes out as 3840x2160 at x 3840.
Monitor monitor_of(GdkMonitor* monitor) {
    Monitor out;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may return null for the model, and a std::string must not be built from a null pointer.
    out.name = model ? model : "";
    out.size = {static_cast<std::uint32_t>(area.width * scale),
                static_cast<std::uint32_t>(area.height * scale)};
    out.position = {area.x * scale, area.y * scale};
    out.scale_factor = scale;
    return out;
}

}  // namespace

// The record is deleted inside this call, so nothing may touch it afterwards.
void Callbacks::on_destroy(GtkWidget*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->backend->window_destroyed(record);
}

// GTK can allocate the same size repeatedly, so an event goes out only when the physical size
// differs from the stored one. The comparison comes after scaling: 800x600 moving from scale 1 to
// 2 counts as a change to 1600x1200.
void Callbacks::on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    const PhysicalSize size{static_cast<std::uint32_t>(allocation->width * scale),
                            static_cast<std::uint32_t>(allocation->height * scale)};
    if (size.width == record->last_size.width && size.height == record->last_size.height)
        return;
    // Stored before emitting, because emit_resized takes the numbers from last_size.
    record->last_size = size;
    emit_resized(*record);
}

// The window manager may resize before it reports the new state, or not resize at all (a
// window at its largest size already): a page that reads the state when told of a resize must
// also be told when the state itself changes.
gboolean Callbacks::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    constexpr auto shape = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    // A width of zero is taken to mean that no size has been recorded yet, so nothing is sent
    // then. Changes to other state bits, such as focus, are filtered out by the mask.
    if ((event->changed_mask & shape) && record->last_size.width != 0)
        emit_resized(*record);
    return FALSE;
}

// Remembers the press so that a later start_dragging can hand it to the window manager.
// Coordinates are relative to the root window, as gtk_window_begin_move_drag expects. Returning
// FALSE lets the view still receive the click.
gboolean Callbacks::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->has_press = true;
    record->press_button = event->button;
    record->press_x = static_cast<gint>(event->x_root);
    record->press_y = static_cast<gint>(event->y_root);
    record->press_time = event->time;
    return FALSE;
}

// Releasing any button clears the press, so a drag can start only while no release has been seen
// since the last press.
gboolean Callbacks::on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<WindowRecord*>(data)->has_press = false;
    return FALSE;
}

// Builds the window in a fixed order: scripts and message handler on the content manager, then the
// view, the window, the signals, and only then the load. A duplicate label fails before anything
// is created.
Result<void> GtkBackend::create_window(const WindowSettings& settings) {
    if (find(settings.label))
        return fail("a window labelled " + settings.label + " exists");
    auto record = std::make_unique<WindowRecord>();
    record->backend = this;
    record->label = settings.label;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string transport = transport_script(m_token);
    const std::string script =
        bridge_script(transport, settings.label) + "\n" + page_script(transport);
    // Injected at document start, so the bridge exists before the page's own scripts run, and only
    // in the top frame, so embedded frames do not get it.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veltoIpc",
                                                                           nullptr);
    // The record's address stays the same when its unique_ptr is moved into m_windows, so it can
    // be handed out already. The signal detail limits the handler to messages sent to veltoIpc.
    g_signal_connect(content, "script-message-with-reply-received::veltoIpc",
                     G_CALLBACK(Callbacks::on_fallback_message), record.get());

    WebKitSettings* view_settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(view_settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(view_settings, TRUE);
    webkit_settings_set_enable_developer_extras(view_settings, m_test_switch);
    webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, m_test_switch);
    apply_engine_choices(view_settings, app_engine_choices(process_compositing().composited));

    // The context, content manager and automation flag can be set only at construction, hence
    // g_object_new with properties rather than setters afterwards.
    record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                "user-content-manager", content, "settings",
                                                view_settings, "is-controlled-by-automation",
                                                m_test_switch ? TRUE : FALSE, nullptr));
    // The record keeps the reference obtained at creation; forget releases it.
    record->content = content;
    // The view holds its own reference to the settings by now.
    g_object_unref(view_settings);

    record->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* window = record->window;
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(settings.width),
                                static_cast<gint>(settings.height));
    // The limits are optionals, tested for presence rather than value. With only min_width 400
    // given, the minimum becomes 400x0 and just the MIN_SIZE hint is set, so GTK ignores the zero
    // maximum fields.
    if (settings.min_width || settings.min_height || settings.max_width || settings.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (settings.min_width || settings.min_height) {
            geometry.min_width = static_cast<gint>(settings.min_width.value_or(0));
            geometry.min_height = static_cast<gint>(settings.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (settings.max_width || settings.max_height) {
            // An absent maximum becomes 32767, which leaves that side practically unlimited, while
            // zero would be a real limit.
            geometry.max_width = static_cast<gint>(settings.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<gint>(settings.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_keep_below(window, settings.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_window_set_focus_on_map(window, settings.focus);
    // An explicit position needs both coordinates and wins over centring; with x alone, the center
    // setting decides.
    if (settings.x && settings.y)
        gtk_window_move(window, static_cast<gint>(*settings.x), static_cast<gint>(*settings.y));
    else if (settings.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The window is not shown yet; GTK remembers these requests and applies them when it is
    // mapped.
    if (settings.maximized)
        gtk_window_maximize(window);
    if (settings.fullscreen)
        gtk_window_fullscreen(window);
    if (settings.visible_on_all_workspaces)
        gtk_window_stick(window);
    const WindowIcon& icon = host().context().default_window_icon;
    // The buffer must hold exactly four bytes per pixel, or the pixbuf would read beyond it: a
    // 32x32 icon needs 4096 bytes, in rows of 128. Widening the width first keeps the product in
    // size_t. Any other icon is skipped.
    if (icon.width && icon.height &&
        icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
        GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window, pixbuf);
        // The window keeps its own reference to the pixbuf, and the pixbuf to the bytes, so both
        // local references can go.
        g_object_unref(pixbuf);
        g_bytes_unref(pixels);
    }
    // Native file drop stays off: WebKit hands drops to the page's own drag-and-drop events,
    // and a drop the page ignores cannot navigate away (the navigation policy stops it).
    if (settings.drag_drop_enabled)
        gtk_log().warn("window {}: native file drop is not provided; the page receives drops",
                       settings.label);

    // The container takes over the view's floating reference, so the view lives as long as the
    // window holds it.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
    // Taken before the move below, which leaves the unique_ptr empty.
    WindowRecord* raw = record.get();
    g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), raw);
    g_signal_connect(window, "size-allocate", G_CALLBACK(Callbacks::on_size_allocate), raw);
    // After the default handler, which keeps the state gtk_window_is_maximized reads.
    g_signal_connect_after(window, "window-state-event", G_CALLBACK(Callbacks::on_window_state),
                           raw);
    g_signal_connect(record->view, "button-press-event", G_CALLBACK(Callbacks::on_button_press),
                     raw);
    g_signal_connect(record->view, "button-release-event", G_CALLBACK(Callbacks::on_button_release),
                     raw);
    g_signal_connect(record->view, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), raw);
    g_signal_connect(record->view, "load-failed", G_CALLBACK(Callbacks::on_load_failed), raw);
    g_signal_connect(record->view, "script-dialog", G_CALLBACK(Callbacks::on_script_dialog), raw);
    m_windows.push_back(std::move(record));

    std::string url = settings.url;
    // A URL without a scheme is a path under content_origin. Leading slashes are stripped so that
    // exactly one separates the two: "/a.html" and "a.html" give the same address, and an empty
    // URL gives the root.
    if (!g_uri_peek_scheme(url.c_str())) {
        while (!url.empty() && url.front() == '/')
            url.erase(0, 1);
        url = std::string(content_origin) + "/" + url;
    }
    webkit_web_view_load_uri(raw->view, url.c_str());
    // The view is shown even in a hidden window, so a later show action on the window alone
    // reveals both.
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (settings.visible)
        gtk_widget_show(GTK_WIDGET(window));
    return {};
}

// The pointer stays valid until window_destroyed erases the record; null means no such label.
WindowRecord* GtkBackend::find(std::string_view label) {
    for (auto& record : m_windows)
        if (record->label == label)
            return record.get();
    return nullptr;
}

WindowRecord* GtkBackend::find_view(WebKitWebView* view) {
    for (auto& record : m_windows)
        if (record->view == view)
            return record.get();
    return nullptr;
}

GtkWindow* GtkBackend::gtk_window(std::string_view label) {
    WindowRecord* record = find(label);
    return record ? record->window : nullptr;
}

// Disconnecting by data pointer removes the handlers connected with this record on all three
// objects, so none can fire with a dangling pointer. The content manager comes off last because
// its reference is dropped right after.
void GtkBackend::forget(WindowRecord* record) {
    g_signal_handlers_disconnect_by_data(record->window, record);
    g_signal_handlers_disconnect_by_data(record->view, record);
    g_signal_handlers_disconnect_by_data(record->content, record);
    g_object_unref(record->content);
    record->content = nullptr;
}

void GtkBackend::window_destroyed(WindowRecord* record) {
    // Compares addresses without dereferencing, so a record that is no longer listed is simply
    // ignored.
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& r) { return r.get() == record; });
    if (it == m_windows.end())
        return;
    forget(record);
    // This deletes the record; the pointer is dead from here on.
    m_windows.erase(it);
    // The loop pointer may be null, in which case there is nothing to quit. If an exit was already
    // requested, m_exit_code is left as it stands; otherwise closing the last window sets it to 0.
    if (GMainLoop* loop = m_loop.load(); m_windows.empty() && loop) {
        if (!m_exit_requested.exchange(true))
            m_exit_code = 0;
        g_main_loop_quit(loop);
    }
}

// Success means the request was handed to GTK, not that it took effect: the window manager acts
// later and may refuse, so window_state can still report the old state straight after.
Result<void> GtkBackend::window_action(std::string_view label, WindowAction action) {
    WindowRecord* record = find(label);
    if (!record)
        return fail("window not found: " + std::string(label));
    GtkWindow* window = record->window;
    switch (action) {
        case WindowAction::minimize:
            gtk_window_iconify(window);
            break;
        case WindowAction::maximize:
            gtk_window_maximize(window);
            break;
        case WindowAction::unmaximize:
            gtk_window_unmaximize(window);
            break;
        case WindowAction::toggle_maximize:
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
            break;
        case WindowAction::close:
            // Acts like the close button: GTK delivers a delete event later, and unless that is
            // stopped the window is destroyed and on_destroy removes the record. The record is
            // therefore still valid here.
            gtk_window_close(window);
            break;
        case WindowAction::show:
            gtk_widget_show(GTK_WIDGET(window));
            break;
        case WindowAction::set_focus: {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            // A window that is not realized has no GdkWindow. That case and a minimized window are
            // left alone, and the action still reports success.
            if (gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) {
                gdk_window_raise(gdk);
                gdk_window_focus(gdk, gtk_get_current_event_time());
            }
            break;
        }
        case WindowAction::start_dragging:
            if (m_test_switch) {
                // The local variable record hides the member function of the same name, so this->
                // is required.
                this->record("drag " + record->label);
                break;
            }
            // The window manager needs the button, position and time of a real press to take over
            // the move.
            if (!record->has_press)
                return fail("no pointer press to drag the window from");
            gtk_window_begin_move_drag(window, static_cast<gint>(record->press_button),
                                       record->press_x, record->press_y, record->press_time);
            // The window manager grabs the pointer for the move, so the release may never reach
            // the view; clearing here keeps the same press from starting a second drag.
            record->has_press = false;
            break;
        case WindowAction::set_always_on_top:
            gtk_window_set_keep_above(window, TRUE);
            break;
        case WindowAction::unset_always_on_top:
            gtk_window_set_keep_above(window, FALSE);
            break;
    }
    return {};
}

Result<WindowState> GtkBackend::window_state(std::string_view label) {
    WindowRecord* record = find(label);
    if (!record)
        return fail("window not found: " + std::string(label));
    GtkWindow* window = record->window;
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Without a GdkWindow the flags are empty, so minimized, fullscreen and always_on_top read as
    // false.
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
    // Reflects what the window manager reports, not what was last requested.
    state.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
    const int scale = gtk_widget_get_scale_factor(widget);
    state.scale_factor = scale;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    state.inner_size = {static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
    // The outer values start equal to the inner ones and stay so when there is no GdkWindow to ask
    // for its frame.
    state.outer_size = state.inner_size;
    state.inner_position = {x * scale, y * scale};
    state.outer_position = state.inner_position;
    if (gdk) {
        GdkRectangle frame{};
        // The frame includes the window manager's decorations. With an 800x600 window under a 30
        // pixel title bar at scale 2, the outer size becomes 1600x1260.
        gdk_window_get_frame_extents(gdk, &frame);
        state.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                            static_cast<std::uint32_t>(frame.height * scale)};
        state.outer_position = {frame.x * scale, frame.y * scale};
    }
    gboolean dark = FALSE;
    // The theme comes from the application's dark preference, not from the name of the GTK theme.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    state.theme = dark ? Theme::dark : Theme::light;
    return state;
}

// Labels come in creation order, since records are appended and erasing keeps the order of the
// rest.
std::vector<std::string> GtkBackend::window_labels() {
    std::vector<std::string> labels;
    for (auto& record : m_windows)
        labels.push_back(record->label);
    return labels;
}

// Without a default display the list is empty rather than an error.
std::vector<Monitor> GtkBackend::monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        out.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    return out;
}

// Gives no value for an unknown label, without a display, or while the window is not realized,
// since GDK locates the monitor through the GdkWindow.
std::optional<Monitor> GtkBackend::current_monitor(std::string_view label) {
    WindowRecord* record = find(label);
    GdkDisplay* display = gdk_display_get_default();
    if (!record || !display)
        return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record->window));
    if (!gdk)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor)
        return std::nullopt;
    return monitor_of(monitor);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer)
        return std::nullopt;
    int x = 0, y = 0;
    // The screen argument is null because only the coordinates are wanted.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition{x, y};
}

}  // namespace velto::fw::gtk_detail
