// The dialog plugin: a picked file or folder joins the file-system scope.

#include <system_error>

#include "framework/dialog_service.hpp"
#include "framework/plugins/detail/common.hpp"

namespace velto::fw::builtin {
namespace {

namespace stdfs = std::filesystem;

// Reads the options shared by open and save. It never fails the call: a key that is missing or of
// the wrong type leaves that field of the result at its default.
FileDialogOptions dialog_options(const Call& call) {
    FileDialogOptions out;
    // A failed read becomes null, so the single type test after each read covers both a missing
    // key and a wrong type.
    auto read = [&](std::string_view key) {
        auto value = call.args().read<json>(key);
        return value ? std::move(*value) : json(nullptr);
    };
    if (auto title = read("title"); title.is_string())
        out.title = title.get<std::string>();
    if (auto filters = read("filters"); filters.is_array()) {
        for (const auto& filter : filters) {
            if (!filter.is_object())
                continue;
            // An object without a usable name or extensions still adds a filter, with those parts
            // left empty; only entries that are not objects are dropped.
            DialogFilter entry;
            if (filter.contains("name") && filter["name"].is_string())
                entry.name = filter["name"].get<std::string>();
            if (filter.contains("extensions") && filter["extensions"].is_array()) {
                for (const auto& ext : filter["extensions"]) {
                    if (ext.is_string())
                        entry.extensions.push_back(ext.get<std::string>());
                }
            }
            out.filters.push_back(std::move(entry));
        }
    }
    // An existing folder becomes the starting directory whole. Anything else is split:
    // "/data/new.txt" gives directory "/data" and file name "new.txt", while a bare "new.txt"
    // gives only the file name. The error_code overload makes a path that cannot be examined count
    // as no folder instead of throwing.
    if (auto path = read("defaultPath"); path.is_string()) {
        stdfs::path given(path.get<std::string>());
        std::error_code error;
        if (stdfs::is_directory(given, error)) {
            out.directory = given.string();
        } else {
            if (given.has_parent_path())
                out.directory = given.parent_path().string();
            if (given.has_filename())
                out.file_name = given.filename().string();
        }
    }
    return out;
}

}  // namespace

Plugin dialog_plugin() {
    Plugin plugin{.name = "dialog", .commands = {}, .setup = {}};
    plugin.commands.push_back(
        {"open", Runs::task, [](Call& call) -> Result<Payload> {
             auto options = dialog_options(call);
             auto directory = call.args().read<json>("directory");
             auto multiple = call.args().read<json>("multiple");
             const bool folder = directory && directory->is_boolean() && directory->get<bool>();
             const bool many = multiple && multiple->is_boolean() && multiple->get<bool>();
             auto window = call.window();
             // Points into the local optional, which must outlive the dialog call; null when the
             // call has no window.
             const Window* parent = window ? &*window : nullptr;
             auto picked = folder ? call.app().dialogs().pick_folder(options, parent)
                                  : call.app().dialogs().pick_file(options, parent);
             // Nothing picked answers null and leaves the scope as it was.
             if (!picked)
                 return Payload(json(nullptr));
             // The scope is widened before the answer goes out, so the page can use the path in an
             // fs command as soon as it has it.
             if (folder) {
                 core_of(call).fs_scope().allow_folder(*picked);
             } else {
                 core_of(call).fs_scope().allow_file(*picked);
             }
             // The flag sets the shape of the answer: the picked path comes as an array of one
             // instead of a plain string.
             if (many)
                 return Payload(json::array({*picked}));
             return Payload(json(*picked));
         }});
    plugin.commands.push_back({"save", Runs::task, [](Call& call) -> Result<Payload> {
                                   auto options = dialog_options(call);
                                   auto window = call.window();
                                   const Window* parent = window ? &*window : nullptr;
                                   auto picked = call.app().dialogs().save_file(options, parent);
                                   if (!picked)
                                       return Payload(json(nullptr));
                                   // The chosen file need not exist yet; it joins the scope so
                                   // that a following fs write to it passes the path check.
                                   core_of(call).fs_scope().allow_file(*picked);
                                   return Payload(json(*picked));
                               }});
    return plugin;
}

}  // namespace velto::fw::builtin
