#pragma once
// Registers the application as the handler of its URL schemes for the current user: a desktop
// entry under $XDG_DATA_HOME/applications whose Exec line hands the URL over as one argument
// (%u), and one xdg-mime default per scheme. Nothing here goes through a shell.

#include <string>
#include <string_view>
#include <vector>

#include "records/result.hpp"

namespace velto::platform {

struct DesktopEntryOptions {
    std::string app_id = "com.velto.app";  // the entry's file name is <app_id>.desktop
    std::string name = "Velto";
    std::string executable;            // absolute path of the program to start
    std::vector<std::string> schemes;  // e.g. "velto", "msal<client id>"
};

// One Exec argument quoted by the Desktop Entry rules, then escaped as a string value of the
// file: blanks and reserved characters put the argument in double quotes, '"', '`', '$' and
// '\' get a backslash inside them, '%' becomes "%%", and the key-file escapes follow.
std::string quote_exec_argument(std::string_view argument);

// The whole text of the desktop entry.
std::string desktop_entry_text(const DesktopEntryOptions& options);

// The folder that receives the entry: $XDG_DATA_HOME/applications, else
// ~/.local/share/applications.
Result<std::string> applications_folder();

// Writes the entry (replacing an older one atomically) and makes it the default handler of
// each scheme in order. The first failing scheme ends the registration.
Result<void> register_url_schemes(const DesktopEntryOptions& options);

}  // namespace velto::platform
