/*
 * Lets environment variables change how the GTK back end behaves under test, in two separate ways.
 * With the switch on, a recorder keeps what it is told and hands out scripted dialog answers. The
 * probe leaves the real file chooser in place and steers it from a map-event hook: the hook writes
 * the facts and makes a first selection, a selection change queues an idle callback, and that
 * callback accepts the dialog or selects again. The probe's callbacks share g_probe, so it has to
 * be set before the hook is added.
 */
#include "framework/gtk/test_hooks.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "framework/gtk/detail/gtk_internal.hpp"

namespace velto::fw {

GtkRecordingDoubles::GtkRecordingDoubles(std::vector<std::string> dialog_answers)
    : m_answers(std::move(dialog_answers)) {}

// The log call reads the line before the move empties it. The lock covers only the list, so
// records may come from several threads.
void GtkRecordingDoubles::record(std::string line) {
    gtk_detail::gtk_log().info("test double: {}", line);
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(line));
}

std::optional<std::string> GtkRecordingDoubles::next_dialog_answer() {
    std::lock_guard lock(m_mutex);
    if (m_next_answer >= m_answers.size())
        return std::nullopt;
    // The position advances even for an empty answer, so a blank line uses up one turn: answers
    // "a", "", "b" give a, cancelled, b and then cancelled for good.
    std::string answer = m_answers[m_next_answer++];
    if (answer.empty())
        return std::nullopt;
    return answer;
}

std::vector<std::string> GtkRecordingDoubles::records() {
    std::lock_guard lock(m_mutex);
    return m_records;
}

GtkBackendOptions gtk_test_options_from_environment() {
    GtkBackendOptions options;
    const char* on = std::getenv(gtk_test_switch_variable);
    if (!on || !*on || std::string_view(on) == "0")
        return options;
    std::vector<std::string> answers;
    if (const char* text = std::getenv(gtk_test_dialog_answers_variable)) {
        // Blank lines stay in the list because they mean a cancelled dialog; one final newline
        // adds nothing, so "a\n" is one answer and "a\n\n" is two.
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            answers.push_back(line);
    }
    options.test_doubles = std::make_shared<GtkRecordingDoubles>(std::move(answers));
    const char* system_opener = std::getenv(gtk_test_system_opener_variable);
    options.system_opener = system_opener && std::string_view(system_opener) == "1";
    return options;
}

std::vector<std::string> gtk_test_records(const GtkBackendOptions& options) {
    auto* recording = dynamic_cast<GtkRecordingDoubles*>(options.test_doubles.get());
    return recording ? recording->records() : std::vector<std::string>{};
}

namespace {

struct NativeDialogProbe {
    std::vector<std::string> picks;  // sorted
    std::string facts;
};

NativeDialogProbe* g_probe = nullptr;  // UI thread only, once installed

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

// Asks the server, not GDK's copy: the copy may lag behind the window manager's answer.
bool has_wm_state(GdkWindow* window, const char* name) {
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_STATE"),
                          gdk_atom_intern_static_string("ATOM"), 0, 64, FALSE, &type, &format,
                          &length, &data))
        return false;
    const GdkAtom wanted = gdk_atom_intern(name, FALSE);
    const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
    bool found = false;
    // GDK hands atoms back as an array of GdkAtom and gives the length in bytes: with 8-byte
    // atoms, a length of 16 means two entries.
    for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(GdkAtom); ++i)
        found = found || atoms[i] == wanted;
    g_free(data);
    return found;
}

// The facts are read while the dialog maps: by then every window request made before it (the
// raise steps) has been answered by the window manager, as X delivers events in order.
void write_facts(GtkWindow* dialog) {
    // Appending keeps earlier dialogs' facts: each probed dialog adds its own six lines.
    std::ofstream out(g_probe->facts, std::ios::app);
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    const char* parent_title = parent ? gtk_window_get_title(parent) : nullptr;
    out << "transient_for " << (parent_title ? parent_title : "(none)") << "\n";
    out << "modal " << yes_no(gtk_window_get_modal(dialog)) << "\n";
    GdkWindow* gdk = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    out << "parent_visible " << yes_no(parent && gtk_widget_get_visible(GTK_WIDGET(parent)))
        << "\n";
    out << "parent_above " << yes_no(gdk && has_wm_state(gdk, "_NET_WM_STATE_ABOVE")) << "\n";
    out << "parent_minimized " << yes_no((state & GDK_WINDOW_STATE_ICONIFIED) != 0) << "\n";
    std::string filters;
    GSList* list = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = list; item; item = item->next) {
        if (!filters.empty())
            filters += ";";
        const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(item->data));
        filters += name ? name : "";
    }
    // Only the list is freed here, as the filters belong to the chooser; the file names in
    // selected_paths are the caller's and are freed with their list.
    g_slist_free(list);
    out << "filters " << filters << "\n";
}

// The chooser's selection, sorted.
std::vector<std::string> selected_paths(GtkFileChooser* chooser) {
    std::vector<std::string> selected;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next)
        selected.emplace_back(static_cast<const char*>(item->data));
    g_slist_free_full(names, g_free);
    std::sort(selected.begin(), selected.end());
    return selected;
}

// Answers once the selection is the picks, else selects them. Selecting a file makes it the
// chooser's cursor row, which drops every other file from the selection; so several picks are
// selected all at once, with everything the chooser shows in their folder.
gboolean respond(gpointer data) {
    auto* chooser = GTK_FILE_CHOOSER(data);
    if (selected_paths(chooser) == g_probe->picks) {
        gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
    } else {
        // The mark is cleared before the selection is made: the new selection emits
        // selection-changed, which on_selection_changed ignores while the mark is set. On
        // acceptance it stays, so no second answer is queued.
        g_object_set_data(G_OBJECT(chooser), "velto-answering", nullptr);
        if (g_probe->picks.size() > 1)
            gtk_file_chooser_select_all(chooser);
        else
            gtk_file_chooser_select_filename(chooser, g_probe->picks.front().c_str());
    }
    // Drops the reference taken when the callback was queued, which kept the chooser valid even if
    // the response destroyed the dialog.
    g_object_unref(data);
    return G_SOURCE_REMOVE;
}

void on_selection_changed(GtkFileChooser* chooser, gpointer) {
    // An empty selection is no answer yet, and the mark merges a burst of signals into one queued
    // callback.
    if (selected_paths(chooser).empty() || g_object_get_data(G_OBJECT(chooser), "velto-answering"))
        return;
    g_object_set_data(G_OBJECT(chooser), "velto-answering", GINT_TO_POINTER(1));
    // Not from inside the chooser's own signal: the answer destroys it.
    g_idle_add(respond, g_object_ref(chooser));
}

// Runs for every widget's map-event, so other widgets are filtered out first; the emitting object
// is parameter 0. Returning TRUE keeps the hook installed for later dialogs, and the mark keeps a
// dialog mapped twice from being probed twice.
gboolean on_map_event(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (!GTK_IS_FILE_CHOOSER_DIALOG(object) || g_object_get_data(object, "velto-probed"))
        return TRUE;
    g_object_set_data(object, "velto-probed", GINT_TO_POINTER(1));
    write_facts(GTK_WINDOW(object));
    g_signal_connect(object, "selection-changed", G_CALLBACK(on_selection_changed), nullptr);
    // Selecting the first pick loads its folder.
    if (!g_probe->picks.empty())
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(object), g_probe->picks.front().c_str());
    on_selection_changed(GTK_FILE_CHOOSER(object), nullptr);
    return TRUE;
}

}  // namespace

void gtk_install_native_dialog_probe() {
    const char* pick = std::getenv(gtk_test_native_dialog_pick_variable);
    const char* facts = std::getenv(gtk_test_native_dialog_facts_variable);
    if (!pick || !*pick || !facts || !*facts || g_probe)
        return;
    std::vector<std::string> picks;
    std::istringstream lines(pick);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            picks.push_back(line);
    }
    // Sorted like selected_paths, since respond compares the two lists element by element.
    std::sort(picks.begin(), picks.end());
    g_probe = new NativeDialogProbe{std::move(picks), facts};
    // The signal is registered when the widget class is initialised; without this reference the
    // lookup could find nothing before GTK has made a widget.
    g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_map_event,
                               nullptr, nullptr);
}

}  // namespace velto::fw
