/*
 * Checks where the application's folders land for given environment variables, which existing
 * folders are accepted as private, and how system errors and paths turn into text. The environment
 * cases run in this process: a ScopedEnv sets the variable first, and the folder function is
 * called while it is in scope. The private-folder cases work on real files in a fresh base folder
 * that TMPDIR points to, and remove it afterwards.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_folder.hpp"
#include "tests/support/scoped_env.hpp"

namespace velto::platform {
namespace {
namespace fs = std::filesystem;

using test::ScopedEnv;

struct FolderCase {
    const char* what;
    // A function and not a finished path, because it has to run after the loop has set the
    // variable.
    Result<fs::path> (*folder)();
    const char* variable;
    std::optional<std::string> value;
    fs::path expected;
};

// HOME is fixed so that the fallbacks are predictable. An XDG variable counts only when it holds
// an absolute path; unset, empty and relative values all fall back to the folder below HOME.
TEST(PlatformPaths, UserFoldersFollowTheBaseDirectoryRules) {
    ScopedEnv home("HOME", "/home/tester");
    const std::vector<FolderCase> cases = {
        {"config from XDG", config_dir, "XDG_CONFIG_HOME", "/xdg/config",
         "/xdg/config/com.velto.app"},
        {"config, XDG unset", config_dir, "XDG_CONFIG_HOME", std::nullopt,
         "/home/tester/.config/com.velto.app"},
        {"config, relative XDG ignored", config_dir, "XDG_CONFIG_HOME", "relative/config",
         "/home/tester/.config/com.velto.app"},
        {"config, empty XDG ignored", config_dir, "XDG_CONFIG_HOME", "",
         "/home/tester/.config/com.velto.app"},
        {"data from XDG", data_dir, "XDG_DATA_HOME", "/xdg/data", "/xdg/data/com.velto.app"},
        {"data, XDG unset", data_dir, "XDG_DATA_HOME", std::nullopt,
         "/home/tester/.local/share/com.velto.app"},
        {"cache from XDG", cache_dir, "XDG_CACHE_HOME", "/xdg/cache", "/xdg/cache/com.velto.app"},
        {"cache, XDG unset", cache_dir, "XDG_CACHE_HOME", std::nullopt,
         "/home/tester/.cache/com.velto.app"},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop and must come before the call to c.folder().
        ScopedEnv variable(c.variable, c.value);
        auto folder = c.folder();
        ASSERT_TRUE(folder) << c.what << ": " << folder.error().message;
        EXPECT_EQ(*folder, c.expected) << c.what;
    }
}

// The real home folder differs between machines, so the test checks only that it is absolute and
// that config_dir builds on the same one.
TEST(PlatformPaths, WithoutHomeThePasswordDatabaseGivesTheHomeFolder) {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    auto folder = home_dir();
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(folder->is_absolute());
    // The "?" makes an error show up as a plain mismatch.
    EXPECT_EQ(config_dir().value_or("?"), *folder / ".config" / "com.velto.app");
}

TEST(PlatformPaths, TempFolderHonoursAnAbsoluteTmpdirOnly) {
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/var/tmp/mine", "/var/tmp/mine"},
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"relative", "/tmp"},
    };
    for (const auto& c : cases) {
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(temp_dir(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

// The application's temporary folder and, beside it, the update's own.
TEST(PlatformPaths, PrivateFoldersAreMadeOnceAndRefusedWhenOthersCouldReachThem) {
    struct Case {
        const char* name;
        // Puts something, or nothing, at the exact path the folder function is going to want.
        void (*prepare)(const fs::path& folder);
        // Whether that exact path may be used as it stands after prepare.
        bool accepted;
    };
    // The open folders get their mode from chmod because the umask can strip bits from the mode
    // given to mkdir.
    const std::vector<Case> cases = {
        {"absent", [](const fs::path&) {}, true},
        {"already private", [](const fs::path& f) { ::mkdir(f.c_str(), 0700); }, true},
        {"open to the group",
         [](const fs::path& f) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 0750);
         },
         false},
        {"open to everyone",
         [](const fs::path& f) {
             ::mkdir(f.c_str(), 0700);
             ::chmod(f.c_str(), 01777);
         },
         false},
        {"a link to a private folder",
         [](const fs::path& f) {
             // The target is itself private, so the only ground for refusal is that the name is a
             // link.
             const fs::path target = f.parent_path() / "elsewhere";
             ::mkdir(target.c_str(), 0700);
             fs::create_directory_symlink(target, f);
         },
         false},
        {"a file", [](const fs::path& f) { ::close(::creat(f.c_str(), 0600)); }, false},
        {"owned by another user",
         [](const fs::path& f) {
             ::mkdir(f.c_str(), 0700);
             // Giving a folder away normally takes root. When chown fails the folder is still
             // private to this user and would be accepted, hence the replacement. The group
             // argument of -1 leaves the group unchanged.
             if (::chown(f.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
                 ::rmdir(f.c_str());
                 ::mkdir(f.c_str(), 0755);  // not root: stands in as refused all the same
             }
         },
         false},
    };
    // The temporary folder's name held by something not private: the process takes a fresh
    // private folder beside it instead; the update's folder is refused.
    const struct {
        Result<fs::path> (*folder)();
        std::string prefix;
        bool replaced_when_held;
    } folders[] = {{private_temp_dir, "velto-", true},
                   {private_update_dir, "velto-update-", false}};
    for (const auto& which : folders) {
        for (const auto& c : cases) {
            std::string pattern = (fs::temp_directory_path() / "velto-private-XXXXXX").string();
            // mkdtemp writes the real name over the X characters, so pattern holds a usable path
            // only after this call.
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            const fs::path base(pattern);
            // For user id 1000 this gives `velto-1000` or `velto-update-1000`.
            const fs::path expected = base / (which.prefix + std::to_string(geteuid()));
            c.prepare(expected);
            const std::string what = which.prefix + ": " + c.name;
            {
                // The enclosing block ends this before the next pass calls
                // fs::temp_directory_path, which reads TMPDIR too.
                ScopedEnv tmpdir("TMPDIR", base.string());
                auto folder = which.folder();
                // A held name fails only for the update's folder; the temporary folder succeeds in
                // all the cases, if need be under another name.
                EXPECT_EQ(folder.ok(), c.accepted || which.replaced_when_held) << what;
                if (folder && !c.accepted) {
                    EXPECT_EQ(folder->parent_path(), base) << what;
                    // The replacement's name extends the expected one, for example `velto-1000-`
                    // and a suffix.
                    EXPECT_TRUE(
                        folder->filename().string().starts_with(expected.filename().string() + "-"))
                        << what << ": " << *folder;
                    // A second call must return the same replacement, not make another.
                    EXPECT_EQ(which.folder().value_or(""), *folder)
                        << what << ": the same for the run";
                }
                if (folder) {
                    if (c.accepted) {
                        EXPECT_EQ(*folder, expected) << what;
                    }
                    struct stat info {};
                    // lstat does not follow links, so a link handed back as the folder would fail
                    // the directory check.
                    ASSERT_EQ(::lstat(folder->c_str(), &info), 0) << what;
                    EXPECT_TRUE(S_ISDIR(info.st_mode)) << what;
                    // The mask 07777 includes the setuid, setgid and sticky bits, so the mode must
                    // be exactly 0700.
                    EXPECT_EQ(info.st_mode & 07777, 0700u) << what;
                    EXPECT_EQ(info.st_uid, geteuid()) << what;
                } else {
                    EXPECT_NE(folder.error().message.find("is not private to this user"),
                              std::string::npos)
                        << what << ": " << folder.error().message;
                }
            }
            // Removes the link itself without following it; its target lies in base and goes as
            // well.
            fs::remove_all(base);
        }
    }
    // Neither folder lies in the other: what the page may write below the temporary folder
    // never reaches the update's.
    auto temp = private_temp_dir();
    // Both calls run outside the ScopedEnv block, so they use the temporary folder of the test run
    // itself.
    auto update = private_update_dir();
    ASSERT_TRUE(temp && update);
    EXPECT_EQ(update->parent_path(), temp->parent_path());
    EXPECT_NE(*update, *temp);
}

TEST(PlatformPaths, TheExecutableIsThisTestProgram) {
    auto exe = current_exe();
    ASSERT_TRUE(exe) << exe.error().message;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe));
    // The name is that of the test binary, so renaming the binary means changing this line.
    EXPECT_EQ(exe->filename(), "velto_platform_paths_tests");
    EXPECT_EQ(exe_dir().value_or("?"), exe->parent_path());
}

// The texts and numbers are those of Linux. Of these codes only ENOENT and ETIMEDOUT map to a kind
// of their own; ENOTDIR stays none although it also concerns a path.
TEST(PlatformPaths, OsErrorsReadAsTheSystemTextAndCode) {
    struct Case {
        int code;
        const char* expected;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {EACCES, "Permission denied (os error 13)", ErrorKind::none},
        {ENOENT, "No such file or directory (os error 2)", ErrorKind::not_found},
        {ENOTDIR, "Not a directory (os error 20)", ErrorKind::none},
        {ETIMEDOUT, "Connection timed out (os error 110)", ErrorKind::timed_out},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_text(c.code), c.expected);
        EXPECT_EQ(os_error(c.code).message, c.expected);
        EXPECT_EQ(os_error(c.code).kind, c.kind) << c.expected;
    }
}

// Valid UTF-8 passes unchanged. The byte FF cannot occur in UTF-8 and becomes U+FFFD, encoded as
// EF BF BD, while the text on both sides of it is kept.
TEST(PlatformPaths, PathTextReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text(fs::path("/tmp/plain")), "/tmp/plain");
    EXPECT_EQ(path_text(fs::path("/tmp/caf\xC3\xA9")), "/tmp/caf\xC3\xA9");
    EXPECT_EQ(path_text(fs::path("/tmp/bad\xFF"
                                 "name")),
              "/tmp/bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace velto::platform
