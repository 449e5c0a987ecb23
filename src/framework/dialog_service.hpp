#pragma once
// The dialog service: file, folder and message dialogs, and the options they are opened with.

#include <optional>
#include <string>
#include <vector>

namespace velto::fw {

class Window;  // window.hpp

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; matched case-insensitively
};

struct FileDialogOptions {
    std::string title;
    std::vector<DialogFilter> filters;
    std::optional<std::string> directory;
    std::optional<std::string> file_name;  // save dialogs: the proposed name
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel, yes_no };

struct MessageDialogOptions {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
};

// The dialog plugin. Blocking: call from a task, never from the UI thread. The dialog is
// modal to `parent` when one is given. An absent answer means the user cancelled.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual std::optional<std::string> pick_file(const FileDialogOptions& options,
                                                 const Window* parent) = 0;
    // Several files at once, in the order the dialog gives them; never an empty list.
    virtual std::optional<std::vector<std::string>> pick_files(const FileDialogOptions& options,
                                                               const Window* parent) = 0;
    virtual std::optional<std::string> pick_folder(const FileDialogOptions& options,
                                                   const Window* parent) = 0;
    virtual std::optional<std::string> save_file(const FileDialogOptions& options,
                                                 const Window* parent) = 0;
    // True for OK / Yes.
    virtual bool message(const MessageDialogOptions& options, const Window* parent) = 0;
};

}  // namespace velto::fw
