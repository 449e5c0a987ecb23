/*
 * Checks how the program becomes the Linux desktop's handler for its URL schemes, from the quoting
 * of one Exec argument up to a real launch. The first tests compare text only. The later ones call
 * register_url_schemes, which writes a .desktop file below XDG_DATA_HOME and the defaults into
 * mimeapps.list below XDG_CONFIG_HOME. Each of them therefore has to point both variables into its
 * own temporary folder before it registers anything. The launch test runs a copy of a small probe
 * program that records its arguments, so the result is judged by what the started process
 * received.
 */
#include "platform/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tests/support/files.hpp"

namespace fs = std::filesystem;
using velto::platform::DesktopEntryOptions;

namespace {

using velto::test::read_file;

// Both texts are C++ literals, so each backslash of the real text is written twice here.
struct QuoteCase {
    const char* argument;
    const char* exec_text;  // as it stands in the file
};

// Two layers of escaping meet. Inside the quotes, a double quote, backtick, dollar sign or
// backslash gets a backslash, and the file format then doubles each backslash. So $HOME stands in
// the file behind two backslashes, and a single backslash becomes four. A percent sign is doubled,
// which alone needs no quotes, and an empty argument must be written as an empty pair of quotes or
// it would vanish.
const QuoteCase k_quote_cases[] = {
    {"/usr/bin/velto", "/usr/bin/velto"},
    {"/opt/My App/velto", "\"/opt/My App/velto\""},
    {"/opt/a\"b/velto", "\"/opt/a\\\\\"b/velto\""},
    {"/opt/100%/velto", "/opt/100%%/velto"},
    {"/opt/100% off/velto", "\"/opt/100%% off/velto\""},
    {"/opt/$HOME/velto", "\"/opt/\\\\$HOME/velto\""},
    {"/opt/a`b`/velto", "\"/opt/a\\\\`b\\\\`/velto\""},
    {"/opt/a\\b/velto", "\"/opt/a\\\\\\\\b/velto\""},
    {"/opt/it's/velto", "\"/opt/it's/velto\""},
    {"/opt/a;b&c|d/velto", "\"/opt/a;b&c|d/velto\""},
    {"/opt/tab\there", "\"/opt/tab\\there\""},
    {"", "\"\""},
};

TEST(GtkDesktopEntry, QuotesExecArgumentsByTheEntryRules) {
    for (const auto& c : k_quote_cases) {
        EXPECT_EQ(velto::platform::quote_exec_argument(c.argument), c.exec_text)
            << "argument: " << c.argument;
    }
}

TEST(GtkDesktopEntry, EntryNamesEverySchemeAndPassesTheUrlAsOneArgument) {
    const auto text = velto::platform::desktop_entry_text(
        {.executable = "/opt/My App/velto", .schemes = {"velto", "msal1234-abcd"}});
    // The line breaks on both sides make this match a whole line. %u is the field code for a
    // single URL and stays outside the quotes.
    EXPECT_NE(text.find("\nExec=\"/opt/My App/velto\" %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/velto;x-scheme-handler/msal1234-abcd;\n"),
              std::string::npos)
        << text;
    // rfind with position 0 can match only at the start, so this checks that the group header
    // comes first.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

// Writes the entry for a program at a hostile path, then lets GIO (the launcher desktops use)
// start it for a URL full of shell syntax: the program must get the URL as its only argument.
TEST(GtkDesktopEntry, GioLaunchesTheEntryWithTheUrlVerbatim) {
    velto::test::TempDir temp;
    // GIO looks the program up before it expands "%%", so a "%" in the folder would make it
    // refuse the entry; the "%" quoting is checked on the text above.
    const fs::path folder = temp.path() / "My \"Velto\" $HOME's\\dir (x86);`x`";
    fs::create_directories(folder);
    // The program's own name has a space too, so the quoting has to hold for the last part of the
    // path as well.
    const fs::path program = folder / "velto probe";
    fs::copy_file(VELTO_ARGV_PROBE, program);
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);

    auto registered = velto::platform::register_url_schemes(
        {.executable = program.string(), .schemes = {"velto", "msal0000-client"}});
    ASSERT_TRUE(registered) << registered.error().message;
    // The options gave no app_id, so the file carries the default id.
    const fs::path entry = temp.path() / "data/applications/com.velto.app.desktop";
    ASSERT_TRUE(fs::exists(entry));

    // Were a shell involved, the first URL would create a file named "pwned", which is looked for
    // after the loop. Spaces, quotes and the backslash would show any splitting or unquoting.
    const std::vector<std::string> urls = {
        "velto://auth/callback?code=a b&state=$(touch pwned);`id`%20|x",
        "msal0000-client://auth?x='y'\"z\"\\w#frag",
    };
    for (const auto& url : urls) {
        const fs::path out = temp.path() / "argv.bin";
        // The probe appends to its output file, so what the first URL left would otherwise stand
        // before the second one's.
        fs::remove(out);
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << read_file(entry);
        GAppLaunchContext* context = g_app_launch_context_new();
        // Set in the launch context only: the started program sees the variable and this process's
        // environment stays as it is.
        g_app_launch_context_setenv(context, "VELTO_ARGV_PROBE_OUT", out.c_str());
        // The list stores the pointer without copying the text, so g_list_free releases only the
        // list and the string stays with `urls`.
        GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
        GPid pid = 0;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to us. Without it, waitpid below could not
        // collect the exit status. The callback hands out the process id.
        const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
            info, uris, context, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
            [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; },
            &pid, &error);
        // Released before the assertion, since a failed ASSERT returns from the test at once.
        g_list_free(uris);
        g_object_unref(context);
        g_object_unref(info);
        ASSERT_TRUE(launched) << (error ? error->message : "");
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        // The probe returns 2 without its variable, 3 when it cannot open the file and 4 when
        // closing fails, so the number tells what went wrong.
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // Each argument is recorded with a NUL after it. The URL followed by one NUL thus proves a
        // single, unchanged argument, and a split at the space in "a b" would show a NUL there.
        EXPECT_EQ(read_file(out), url + std::string(1, '\0'));
    }
    EXPECT_FALSE(fs::exists(temp.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(GtkDesktopEntry, XdgMimeNamesTheEntryAsEachSchemesDefault) {
    velto::test::TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    // Under this umask a file created with mode 0644 ends up as 0600, so the check below passes
    // only if the mode is set regardless of it.
    const mode_t umask_before = ::umask(077);
    auto registered = velto::platform::register_url_schemes(
        {.executable = "/usr/bin/true", .schemes = {"velto", "msal42"}});
    ::umask(umask_before);
    ASSERT_TRUE(registered) << registered.error().message;
    // Readable by the desktop whatever our umask, and the only file its write left there.
    const fs::path applications = temp.path() / "data/applications";
    struct stat info {};
    ASSERT_EQ(::stat((applications / "com.velto.app.desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(applications))
        names.push_back(entry.path().filename().string());
    // A temporary file left behind by the write would show up as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"com.velto.app.desktop"});
    const std::string mimeapps = read_file(temp.path() / "config/mimeapps.list");
    EXPECT_NE(mimeapps.find("x-scheme-handler/velto=com.velto.app.desktop"), std::string::npos)
        << mimeapps;
    EXPECT_NE(mimeapps.find("x-scheme-handler/msal42=com.velto.app.desktop"), std::string::npos)
        << mimeapps;
}

struct RefusalCase {
    DesktopEntryOptions options;
    // Only the beginning is compared, so the message may go on with details such as the rejected
    // value.
    const char* error_start;
};

// In the second row the first scheme is valid and the other carries a line break that would add a
// line of its own to the entry. All schemes have to be checked before anything is written, as the
// last expectation confirms.
TEST(GtkDesktopEntry, RefusesWhatWouldChangeTheEntryMeaning) {
    velto::test::TempDir temp;
    ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    const RefusalCase cases[] = {
        {{.executable = "velto", .schemes = {"velto"}}, "the executable path is not absolute"},
        {{.executable = "/usr/bin/true", .schemes = {"velto", "bad\nMimeType=text/html"}},
         "invalid URL scheme"},
        {{.executable = "/usr/bin/true", .schemes = {"1abc"}}, "invalid URL scheme"},
        {{.app_id = "../evil", .executable = "/usr/bin/true", .schemes = {"velto"}},
         "invalid application id"},
    };
    for (const auto& c : cases) {
        auto result = velto::platform::register_url_schemes(c.options);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.rfind(c.error_start, 0), 0u) << result.error().message;
    }
    EXPECT_FALSE(fs::exists(temp.path() / "data/applications/com.velto.app.desktop"));
}

}  // namespace
