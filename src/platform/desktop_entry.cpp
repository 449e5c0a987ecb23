/*
 * Builds a desktop entry from the given options and makes it the user's default handler for URL
 * schemes. register_url_schemes checks the id, the path and the schemes before it touches the
 * disk; the text builder relies on that, as it puts scheme names in unescaped. It then makes the
 * folder, replaces the entry file and runs xdg-mime once per scheme, naming the entry that is by
 * then in place. Errors come back as text, and the first one ends the work.
 */
#include "platform/desktop_entry.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/atomic_file.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace velto::platform {
namespace {

// Characters that force an Exec argument into double quotes.
constexpr std::string_view k_reserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the double quotes.
constexpr std::string_view k_escaped_in_quotes = "\"`$\\";

// The key-file escapes of a string value (applied after the Exec quoting).
std::string escape_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    // Readers ignore blanks after the equals sign, so a leading one needs an escape: " Velto"
    // becomes "\sVelto", while inner blanks stay as they are.
    if (!out.empty() && out.front() == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

// A letter first, then letters, digits, '+', '-' or '.', which keeps ';' and line breaks out of
// the MimeType list. The casts matter because isalpha and isalnum are undefined for a negative
// char.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    for (char c : scheme) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// Refusing '/' and a leading dot keeps the id a single, visible file name inside the applications
// folder.
bool valid_app_id(std::string_view id) {
    if (id.empty() || id.front() == '.')
        return false;
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

std::string errno_text(int code) {
    return std::strerror(code);
}

// Runs a program with arguments, no shell; answers its exit code or an error text.
Result<int> run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program reads an empty stdin instead of the application's; stdout and stderr are
    // inherited.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // Looks the name up in PATH and returns the error number itself rather than through errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return fail("cannot start " + args[0] + ": " + errno_text(rc));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return fail("cannot wait for " + args[0] + ": " + errno_text(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Without WUNTRACED, a child that did not exit can only have been ended by a signal.
    return fail(args[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    const bool quote =
        argument.empty() || argument.find_first_of(k_reserved) != std::string_view::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && k_escaped_in_quotes.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    // The quoting's own backslashes are doubled here: /opt/My $App is first quoted as "/opt/My
    // \$App" and ends up in the file as "/opt/My \\$App". A reader undoes the two layers in
    // reverse order.
    return escape_value(out);
}

std::string desktop_entry_text(const DesktopEntryOptions& options) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + escape_value(options.name) + "\n";
    // The field code is added outside quote_exec_argument, which would double its percent sign.
    text += "Exec=" + quote_exec_argument(options.executable) + " %u\n";
    text += "Terminal=false\n";
    text += "MimeType=";
    for (const auto& scheme : options.schemes)
        text += "x-scheme-handler/" + scheme + ";";
    text += "\n";
    return text;
}

Result<std::string> applications_folder() {
    auto data = data_home();
    if (!data)
        return fail("no home folder for the desktop entry");
    return (*data / "applications").string();
}

Result<void> register_url_schemes(const DesktopEntryOptions& options) {
    if (!valid_app_id(options.app_id))
        return fail("invalid application id: " + options.app_id);
    if (options.executable.empty() || options.executable.front() != '/')
        return fail("the executable path is not absolute: " + options.executable);
    // All schemes are checked before the first write, so a bad last one leaves no entry behind.
    for (const auto& scheme : options.schemes) {
        if (!valid_scheme(scheme))
            return fail("invalid URL scheme: " + scheme);
    }
    VELTO_TRY(folder, applications_folder());
    if (auto made = make_folders(folder, 0700); !made)
        return fail("cannot create " + folder + ": " + made.error().message);

    const std::string file_name = options.app_id + ".desktop";
    const std::string path = folder + "/" + file_name;
    if (const int code = write_file_atomically(path, desktop_entry_text(options), 0644))
        return fail("cannot write " + path + ": " + errno_text(code));

    for (const auto& scheme : options.schemes) {
        VELTO_TRY(code,
                  run_program({"xdg-mime", "default", file_name, "x-scheme-handler/" + scheme}));
        // run_program counts any normal exit as success, so a refusal by xdg-mime shows only in
        // this code. Schemes registered before it keep their new default.
        if (code != 0)
            return fail("xdg-mime could not register the scheme " + scheme + " (exit code " +
                        std::to_string(code) + ")");
    }
    return {};
}

}  // namespace velto::platform
