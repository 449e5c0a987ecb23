/*
 * Holds the bodies of the page's file, dialog and validation commands, and the table that binds
 * each to its name and to the way it runs. A body reads its arguments from the call, passes the
 * work to the dialog service or to the functions declared in the header, and answers with JSON.
 * The file dialogs read their arguments before raising the window, because a failed read leaves
 * the body at once and would otherwise leave the window on top of everything.
 */
#include "file_operations/dialogs.hpp"

#include <sys/stat.h>

#include <array>

#include "platform/paths.hpp"
#include "records/records.hpp"
#include "records/utf8.hpp"

namespace velto::file_operations {
namespace fs = std::filesystem;

namespace {

// The calling window is raised above everything while a file dialog is open, and the dialog
// is its child (modal to it, kept above it); a window operation that fails is not worth
// failing the dialog for.
void raise(const fw::Window& window) {
    (void)window.show();
    (void)window.set_focus();
    (void)window.set_always_on_top(true);
}
// Undoes only the always-on-top state; the window stays shown and focused. Each raise needs this
// call once the dialog has returned.
void lower(const fw::Window& window) {
    (void)window.set_always_on_top(false);
}

// Null tells the page that nothing was picked. File names on Linux may hold bytes that are not
// UTF-8, which JSON text cannot carry, hence the lossy conversion.
json path_answer(const std::optional<std::string>& picked) {
    if (!picked)
        return nullptr;
    return records::utf8_lossy(*picked);
}

// ---- command bodies ------------------------------------------------------------------------

Result<json> open_file_dialog(fw::Call& call) {
    VELTO_TRY(window, call.window());
    raise(window);
    fw::FileDialogOptions options{
        .title = {}, .filters = open_filters(), .directory = {}, .file_name = {}};
    auto picked = call.app().dialogs().pick_file(options, &window);
    lower(window);
    return path_answer(picked);
}

Result<json> save_file_dialog(fw::Call& call) {
    VELTO_TRY(window, call.window());
    VELTO_TRY(default_name, call.args().optional<std::string>("defaultName"));
    VELTO_TRY(extension, call.args().optional<std::string>("fileExtension"));

    raise(window);
    // Without a file extension the filters fall back to all files; the default name is passed on
    // as it came, present or not.
    fw::FileDialogOptions options{
        .title = {},
        .filters =
            save_filters(extension ? std::optional<std::string_view>(*extension) : std::nullopt),
        .directory = {},
        .file_name = default_name};
    auto picked = call.app().dialogs().save_file(options, &window);
    lower(window);
    return path_answer(picked);
}

Result<json> open_folder_dialog(fw::Call& call) {
    VELTO_TRY(window, call.window());
    VELTO_TRY(start, call.args().optional<std::string>("startDirectory"));

    raise(window);
    fw::FileDialogOptions options;
    struct stat info {};
    // An unusable start folder is dropped without an error, and the dialog opens with no folder
    // set. The NUL test comes first because c_str() would end at the NUL and stat would examine a
    // different, shorter path.
    if (start && start->find('\0') == std::string::npos && ::stat(start->c_str(), &info) == 0) {
        options.directory = *start;
    }
    auto picked = call.app().dialogs().pick_folder(options, &window);
    lower(window);
    return path_answer(picked);
}

Result<json> show_message_dialog(fw::Call& call) {
    // Requires a calling window but does not keep it: the message dialog below gets no parent, and
    // the window is not raised.
    VELTO_TRY(call.window());
    VELTO_TRY(title, call.args().read<std::string>("title"));
    VELTO_TRY(message, call.args().read<std::string>("message"));
    VELTO_TRY(type, call.args().read<std::string>("dialogType"));

    fw::MessageDialogOptions options{.title = std::move(title),
                                     .message = std::move(message),
                                     .kind = message_kind(type),
                                     .buttons = fw::MessageButtons::ok};
    return json(call.app().dialogs().message(options, nullptr));
}

Result<json> write_temp_file_command(fw::Call& call) {
    VELTO_TRY(call.window());
    VELTO_TRY(content, call.args().read<std::string>("content"));
    VELTO_TRY(extension, call.args().optional<std::string>("extension"));
    VELTO_TRY(prefix, call.args().optional<std::string>("prefix"));

    // The request only views `content`, so that local has to live until the write is done; the
    // other two texts are moved in.
    VELTO_TRY(written, write_temp_file(TempFileRequest{.content = content,
                                                       .extension = std::move(extension),
                                                       .prefix = std::move(prefix)}));
    return platform::path_text(written);
}

// Needs no window and does not touch the disk; a path without an extension is answered with null,
// not with an error.
Result<json> get_file_extension(fw::Call& call) {
    VELTO_TRY(path, call.args().read<std::string>("filePath"));
    auto extension = file_extension(path);
    if (!extension)
        return nullptr;
    return json(std::move(*extension));
}

// The page can get three outcomes: true, false, or an error for something that exists but is not a
// regular file.
Result<json> validate_file_path_command(fw::Call& call) {
    VELTO_TRY(path, call.args().read<std::string>("filePath"));
    VELTO_TRY(valid, validate_file_path(path));
    return json(valid);
}

// These run at once on the UI thread: a value beyond its bound is refused before it is read.
Result<json> validate_chart_data(fw::Call& call) {
    // The order matters: count the raw argument, then read it into a record, then compare its
    // counts. The answer is the record written back to JSON, not the argument itself.
    VELTO_TRY(data, call.args().member("data"));
    VELTO_TRY(check_chart_size(*data));
    VELTO_TRY(chart, call.args().read<records::ChartData>("data"));
    VELTO_TRY(check_chart(chart));
    return records::to_json(std::move(chart));
}

// The same steps as for a chart, with cells in place of values.
Result<json> validate_table_data(fw::Call& call) {
    VELTO_TRY(data, call.args().member("data"));
    VELTO_TRY(check_table_size(*data));
    VELTO_TRY(table, call.args().read<records::TableData>("data"));
    VELTO_TRY(check_table(table));
    return records::to_json(std::move(table));
}

// The array size has to follow the entries: too small does not compile, too large leaves an empty
// command at the end.
const std::array<fw::Command, 9> commands{{
    {"open_file_dialog", fw::Runs::task, &open_file_dialog},
    {"open_folder_dialog", fw::Runs::task, &open_folder_dialog},
    {"save_file_dialog", fw::Runs::task, &save_file_dialog},
    {"show_message_dialog", fw::Runs::task, &show_message_dialog},
    {"write_temp_file", fw::Runs::task, &write_temp_file_command},
    {"get_file_extension", fw::Runs::at_once, &get_file_extension},
    // A task: its stat() may hang on a stalled network share, which must not freeze the window.
    {"validate_file_path", fw::Runs::task, &validate_file_path_command},
    {"validate_chart_data", fw::Runs::at_once, &validate_chart_data},
    {"validate_table_data", fw::Runs::at_once, &validate_table_data},
}};

}  // namespace

fw::CommandTable file_commands() {
    return commands;
}

}  // namespace velto::file_operations
