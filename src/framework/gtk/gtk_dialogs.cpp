// Native file and message dialogs, and the page's script dialogs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>
#include <vector>

#include "framework/gtk/detail/gtk_internal.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "records/text.hpp"

namespace velto::fw::gtk_detail {

namespace {

// Runs `build` on the UI thread and waits for the answer it hands to the promise; answers
// `fallback` when the loop ends first.
template <class T>
T wait_on_ui(GtkBackend& backend, T fallback,
             std::function<void(std::shared_ptr<std::promise<T>>)> build) {
    auto promise = std::make_shared<std::promise<T>>();
    // The answer is set by a response handler on the UI thread, while get() below blocks the
    // thread that called. A call from the UI thread itself would stop the loop that has to deliver
    // the answer.
    auto future = promise->get_future();
    backend.post_to_ui([promise, build = std::move(build)]() mutable { build(promise); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

// Writes the filters as one line for the test record. A filter "CAD" with "pdf" and "7z" gives
// "CAD(*.[pP][dD][fF] *.7[zZ])", and ";" joins one filter to the next.
std::string filters_text(const FileDialogOptions& options) {
    std::string text;
    for (const auto& filter : options.filters) {
        if (!text.empty())
            text += ";";
        text += filter.name + "(";
        for (std::size_t i = 0; i < filter.extensions.size(); ++i)
            text += (i ? " " : "") + gtk_case_insensitive_pattern(filter.extensions[i]);
        text += ")";
    }
    return text;
}

// Each request takes one of two ways. Under the test switch it is recorded and answered at once on
// the calling thread; otherwise the dialog is built and shown on the UI thread, and the caller
// waits for its response.
class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkBackend& backend) : m_backend(backend) {}

    // The four file methods differ in the chooser action and the multiple flag they give
    // file_dialog. The ones that want a single path unwrap the list with first().
    std::optional<std::string> pick_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return first(
            file_dialog("pick_file", GTK_FILE_CHOOSER_ACTION_OPEN, false, options, parent));
    }
    std::optional<std::vector<std::string>> pick_files(const FileDialogOptions& options,
                                                       const Window* parent) override {
        return file_dialog("pick_files", GTK_FILE_CHOOSER_ACTION_OPEN, true, options, parent);
    }
    std::optional<std::string> pick_folder(const FileDialogOptions& options,
                                           const Window* parent) override {
        return first(file_dialog("pick_folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false,
                                 options, parent));
    }
    std::optional<std::string> save_file(const FileDialogOptions& options,
                                         const Window* parent) override {
        return first(
            file_dialog("save_file", GTK_FILE_CHOOSER_ACTION_SAVE, false, options, parent));
    }

    // True means the user pressed OK or Yes. Cancel, No and closing the dialog without a choice
    // all give false, even when OK is the one button shown.
    bool message(const MessageDialogOptions& options, const Window* parent) override {
        // The label, not the window pointer, goes to the UI thread, where the GTK window is looked
        // up by it. No parent gives an empty label.
        const std::string label = parent ? parent->label() : "";
        if (m_backend.test_switch()) {
            m_backend.record("message " + label + ": " + options.title + ": " + options.message);
            return true;
        }
        using Promise = std::shared_ptr<std::promise<bool>>;
        return wait_on_ui<bool>(m_backend, false, [this, options, label](Promise promise) {
            // Both tables are indexed by the integer value of the option's enum, so their order
            // and length must follow the enumerators. A new enumerator needs its entry here, or
            // the index runs past the end.
            static constexpr GtkMessageType kinds[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING,
                                                       GTK_MESSAGE_ERROR};
            static constexpr GtkButtonsType buttons[] = {GTK_BUTTONS_OK, GTK_BUTTONS_OK_CANCEL,
                                                         GTK_BUTTONS_YES_NO};
            // The text goes in as an argument of "%s", because GTK reads this parameter as a
            // printf format and a message such as "50% done" would be misread.
            GtkWidget* dialog = gtk_message_dialog_new(
                m_backend.gtk_window(label),
                static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                kinds[static_cast<int>(options.kind)], buttons[static_cast<int>(options.buttons)],
                "%s", options.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
            // The handler takes a plain pointer, so the shared promise moves to the heap to
            // outlive this function. The closure's destroy callback deletes it once the handler is
            // gone.
            auto* held = new Promise(std::move(promise));
            g_signal_connect_data(
                dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                    (*static_cast<Promise*>(data))
                        ->set_value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                    // Destroying the dialog disconnects this handler too, and that is what
                    // releases the held promise.
                    gtk_widget_destroy(GTK_WIDGET(d));
                }),
                held, [](gpointer data, GClosure*) { delete static_cast<Promise*>(data); },
                GConnectFlags{});
            gtk_widget_show(dialog);
        });
    }

private:
    using Paths = std::optional<std::vector<std::string>>;

    // front() needs a list with at least one path. file_dialog keeps to that: it returns nothing
    // rather than an empty list.
    static std::optional<std::string> first(Paths paths) {
        if (!paths)
            return std::nullopt;
        return std::move(paths->front());
    }

    // The chosen paths (one unless `multiple`), or nothing when the user cancelled.
    Paths file_dialog(const char* kind, GtkFileChooserAction action, bool multiple,
                      const FileDialogOptions& options, const Window* parent) {
        const std::string label = parent ? parent->label() : "";
        if (m_backend.test_switch()) {
            m_backend.record(std::string(kind) + " " + label + ": " + filters_text(options));
            auto answer = m_backend.next_dialog_answer();
            if (!answer)
                return std::nullopt;
            // The double's answer to a multiple pick holds its paths separated by tabs.
            if (!multiple)
                return std::vector<std::string>{std::move(*answer)};
            std::vector<std::string> paths;
            // The test is "<=" so that the text after the last tab counts, even when empty. "a\tb"
            // has size 3: the first pass takes "a" and moves to 2, the second takes "b" and moves
            // to 4, which ends the loop. An empty answer gives one empty path.
            for (std::size_t at = 0; at <= answer->size();) {
                const std::size_t end = std::min(answer->find('\t', at), answer->size());
                paths.push_back(answer->substr(at, end - at));
                at = end + 1;
            }
            return paths;
        }
        using Promise = std::shared_ptr<std::promise<Paths>>;
        const auto build = [this, action, multiple, options, label](Promise promise) {
            // An empty title is passed as null, and the two nulls at the end leave the accept and
            // cancel buttons with GTK's default labels.
            GtkFileChooserNative* chooser =
                gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                            m_backend.gtk_window(label), action, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
            GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
            gtk_file_chooser_set_select_multiple(files, multiple ? TRUE : FALSE);
            for (const auto& filter : options.filters) {
                GtkFileFilter* gtk_filter = gtk_file_filter_new();
                gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
                // The patterns of one filter are alternatives: a file is listed when one of them
                // matches its name.
                for (const auto& ext : filter.extensions)
                    gtk_file_filter_add_pattern(gtk_filter,
                                                gtk_case_insensitive_pattern(ext).c_str());
                // The chooser takes over the new filter's floating reference, so the filter is not
                // released here.
                gtk_file_chooser_add_filter(files, gtk_filter);
            }
            if (options.directory)
                gtk_file_chooser_set_current_folder(files, options.directory->c_str());
            // GTK accepts a proposed name when saving, but not for a chooser that opens files or
            // picks a folder, so the name is ignored for those.
            if (options.file_name && action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_current_name(files, options.file_name->c_str());
            // GTK 3 leaves this question off by default; without it an existing file could be
            // chosen with no warning.
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
            auto* held = new Promise(std::move(promise));
            g_signal_connect_data(
                chooser, "response",
                G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                    // Stays empty unless the user accepts, so cancelling and closing the chooser
                    // both reach the caller as "nothing chosen".
                    Paths answer;
                    if (response == GTK_RESPONSE_ACCEPT)
                        answer = chosen_paths(GTK_FILE_CHOOSER(d));
                    (*static_cast<Promise*>(data))->set_value(std::move(answer));
                    // A native chooser is a plain object and not a widget that its parent window
                    // owns. This drops the reference from its creation, which has kept it alive
                    // while shown.
                    g_object_unref(d);
                }),
                held, [](gpointer data, GClosure*) { delete static_cast<Promise*>(data); },
                GConnectFlags{});
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
        };
        return wait_on_ui<Paths>(m_backend, std::nullopt, build);
    }

    // What an accepted chooser holds: its files when it picks several, else its one file.
    static Paths chosen_paths(GtkFileChooser* chooser) {
        std::vector<std::string> paths;
        if (gtk_file_chooser_get_select_multiple(chooser)) {
            // Both the list and the strings in it belong to the caller, hence the full free after
            // copying.
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* item = names; item; item = item->next)
                paths.emplace_back(static_cast<const char*>(item->data));
            g_slist_free_full(names, g_free);
        } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
            paths.emplace_back(name);
            g_free(name);
        }
        // An accepted choice can still hold no path, since GTK gives file names for local files
        // alone. It then counts as cancelled, which keeps first() from reading an empty list.
        if (paths.empty())
            return std::nullopt;
        return paths;
    }

    // Held by reference and not owned: the backend must outlive this object.
    GtkBackend& m_backend;
};

}  // namespace

// The class is private to this source file, so the rest of the back end creates it through this
// function and sees just the Dialogs interface.
std::unique_ptr<Dialogs> make_gtk_dialogs(GtkBackend& backend) {
    return std::make_unique<GtkDialogs>(backend);
}

// TRUE tells WebKit that the dialog is handled here, FALSE leaves it to WebKit's own. Outside the
// test switch the box is shown without blocking the loop, and the page's script waits until the
// response handler closes the script dialog.
gboolean Callbacks::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // A prompt needs a text field, which a message box lacks, so WebKit shows its own.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT)
        return FALSE;
    // Besides confirm(), this takes in the question asked before leaving a page; both carry a yes
    // or no answer.
    const bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    const char* text = webkit_script_dialog_get_message(dialog);
    if (record->backend->test_switch()) {
        record->backend->record(std::string(confirm ? "confirm " : "alert ") + record->label +
                                ": " + (text ? text : ""));
        if (confirm)
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        // No reference was taken, so WebKit ends the dialog when this handler returns, with the
        // answer set above.
        return TRUE;
    }
    GtkWidget* box = gtk_message_dialog_new(
        record->window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text ? text : "");
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(record->window));
    // The extra reference lets the script dialog stay open after this handler returns. The
    // closure's destroy callback gives it back.
    webkit_script_dialog_ref(dialog);
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer held) {
            auto* script = static_cast<WebKitScriptDialog*>(held);
            if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_ALERT)
                webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
            // Closing lets the page's script go on, so the answer has to be set before this.
            webkit_script_dialog_close(script);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        dialog,
        [](gpointer held, GClosure*) {
            webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held));
        },
        GConnectFlags{});
    gtk_widget_show(box);
    return TRUE;
}

namespace {

// The page names the file; only its last segment is offered, so a name cannot point the
// dialog into another folder.
std::string offered_name(const char* suggested) {
    // "../../part.pdf" and "C:\tmp\part.pdf" both become "part.pdf". A null name, or one that ends
    // in a separator such as "docs/", leaves nothing and becomes "download".
    std::string name = suggested ? suggested : "";
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..")
        name = "download";
    return name;
}

void save_download_to(WebKitDownload* download, const std::string& path) {
    GError* error = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        gtk_log().warn("download not saved: {}", error ? error->message : path);
        g_clear_error(&error);
        // The download is waiting for a decision, so a failed conversion has to end it rather than
        // just return.
        webkit_download_cancel(download);
        return;
    }
    // The save dialog has asked about replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
}

}  // namespace

// Runs for each new download and passes the same backend pointer on to the destination handler.
void Callbacks::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(Callbacks::on_download_destination),
                     data);
    // Cancelling in the save dialog also arrives here as a failure; it is the user's choice and is
    // kept out of the log.
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                         if (error && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR,
                                                       WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
                             gtk_log().warn("download failed: {}", error->message);
                     }),
                     nullptr);
}

// Asks where to save, without blocking the loop: the download waits until it has a
// destination or is cancelled.
gboolean Callbacks::on_download_destination(WebKitDownload* download, gchar* suggested,
                                            gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    // The download's view may belong to no known window. The label is then empty and the save
    // dialog has no parent.
    WindowRecord* record = backend->find_view(webkit_download_get_web_view(download));
    const std::string label = record ? record->label : "";
    const std::string name = offered_name(suggested);
    if (backend->test_switch()) {
        backend->record("save_download " + label + ": " + name);
        const auto answer = backend->next_dialog_answer();
        if (answer)
            save_download_to(download, *answer);
        else
            webkit_download_cancel(download);
        // TRUE says that the destination is settled here, so WebKit does not choose one itself.
        return TRUE;
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, record ? record->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer held) {
            auto* pending = static_cast<WebKitDownload*>(held);
            // The path is null when the user cancels, and also when the accepted place has no
            // local path; both cancel the download.
            char* path = response == GTK_RESPONSE_ACCEPT
                             ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))
                             : nullptr;
            if (path)
                save_download_to(pending, path);
            else
                webkit_download_cancel(pending);
            g_free(path);
            g_object_unref(d);
        }),
        g_object_ref(download), [](gpointer held, GClosure*) { g_object_unref(held); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

Dialogs& GtkBackend::dialogs() {
    return *m_dialogs;
}

}  // namespace velto::fw::gtk_detail

namespace velto::fw {

// Builds the pattern one character at a time: "7z" gives "*.7[zZ]" and "tar.gz" gives
// "*.[tT][aA][rR].[gG][zZ]".
std::string gtk_case_insensitive_pattern(std::string_view extension) {
    // The bare "*" matches names without a dot too, which "*.*" would leave out.
    if (extension == "*")
        return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // The two cases differ for ASCII letters alone, so this doubles as the letter test.
        // Digits, and the bytes of non-ASCII characters, go on to the branches below.
        if (records::ascii_lower(c) != records::ascii_upper(c)) {
            pattern += '[';
            pattern += records::ascii_lower(c);
            pattern += records::ascii_upper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // In brackets a "*" or "?" stands for itself and no longer acts as a wildcard.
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
