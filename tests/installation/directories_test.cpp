// The install folder names and the tree copy that installs the server's bundle.

#include "installation/directories.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"

namespace velto::installation {
namespace {

using namespace test;
using velto::test::ScopedEnv;

TEST(InstallationDirectories, FollowProgramFilesAsSetAtEachCall) {
    struct Case {
        const char* name;
        // No value means that the variable is absent, which is not the same as empty: absent gives
        // /opt/Velto, while an empty text gives /Velto.
        std::optional<std::string> program_files;
        std::string install;
    };
    // The variable's text is put in front of "/Velto" unchanged, hence the double slash after a
    // trailing separator. The byte 0xff cannot occur in UTF-8, and such a value falls back to the
    // same folder as an absent one.
    const Case cases[] = {
        {"absent", std::nullopt, "/opt/Velto"},
        {"another folder", "/srv/programs", "/srv/programs/Velto"},
        {"empty counts as set", "", "/Velto"},
        {"trailing separator kept", "/srv/programs/", "/srv/programs//Velto"},
        {"not UTF-8", "/srv/\xff", "/opt/Velto"},
    };
    for (const auto& c : cases) {
        // Changed on every pass within one process, so a folder remembered from an earlier case
        // would fail the next one.
        ScopedEnv env("ProgramFiles", c.program_files);
        // A missing result becomes "?", which matches no expected folder, so it is reported as an
        // ordinary mismatch.
        EXPECT_EQ(get_install_dir().value_or("?"), c.install) << c.name;
        EXPECT_EQ(get_server_dir().value_or("?"), c.install + "/server") << c.name;
        EXPECT_FALSE(fs::exists(c.install)) << c.name << ": only a text, nothing made";
    }
}

TEST(InstallationDirectories, CopyDirRecursive) {
    struct Case {
        const char* name;
        std::function<void(World&)> layout;
        std::string destination;  // below the world
        // The expected message, or no value for success. Each '@' stands for the world's own
        // folder, which is known only at run time.
        std::optional<std::string> error;
        std::vector<std::pair<std::string, std::string>> files;  // path below the world, content
        // Paths at which nothing may exist afterwards, not even a dangling link.
        std::vector<std::string> absent;
        // Checked for failures as well: a missing source still leaves the destination folder
        // behind, while a destination refused for lying inside the source is not created.
        bool made = true;  // the destination is a folder afterwards
    };
    auto tree = [](World& w) {
        w.file("src/a.txt", "a");
        w.file("src/sub/b.txt", "b");
        w.file("src/sub/deeper/c.txt", "c");
    };
    const Case cases[] = {
        {"tree into missing parents",
         tree,
         "out/x/y",
         std::nullopt,
         {{"out/x/y/a.txt", "a"}, {"out/x/y/sub/b.txt", "b"}, {"out/x/y/sub/deeper/c.txt", "c"}},
         {}},
        {"merged into an existing destination",
         [&](World& w) {
             tree(w);
             // Gives the destination one file that the source also has, which must be overwritten,
             // and two that it lacks, which must survive, one of them in a folder that both sides
             // share.
             w.file("out/a.txt", "old");
             w.file("out/keep.txt", "keep");
             w.file("out/sub/own.txt", "own");
         },
         "out",
         std::nullopt,
         {{"out/a.txt", "a"},
          {"out/keep.txt", "keep"},
          {"out/sub/own.txt", "own"},
          {"out/sub/b.txt", "b"}},
         {}},
        {"links followed, a broken one skipped",
         [](World& w) {
             w.file("outside.txt", "target");
             w.file("outside-dir/x.txt", "x");
             fs::create_directories(w.path("src"));
             fs::create_symlink(w.path("outside.txt"), w.path("src/file-link"));
             fs::create_symlink(w.path("outside-dir"), w.path("src/dir-link"));
             // Points at nothing, so there is no content to copy. The case still expects success
             // and no entry of that name in the destination.
             fs::create_symlink(w.path("missing"), w.path("src/broken"));
         },
         "out",
         std::nullopt,
         {{"out/file-link", "target"}, {"out/dir-link/x.txt", "x"}},
         {"out/broken"}},
        {"a link back up the tree is not entered again",
         [](World& w) {
             w.file("src/a/f.txt", "f");
             // Following this link would lead through a/up/a/up and so on without end. The copy
             // must succeed and leave out the link itself.
             fs::create_symlink(w.path("src"), w.path("src/a/up"));
         },
         "out",
         std::nullopt,
         {{"out/a/f.txt", "f"}},
         {"out/a/up"}},
        {"a link to the destination is not entered",
         [](World& w) {
             w.file("src/f.txt", "f");
             fs::create_directories(w.path("out"));
             // Entering this link would copy the destination into itself, and it would gain new
             // entries while being read.
             fs::create_symlink(w.path("out"), w.path("src/to-out"));
         },
         "out",
         std::nullopt,
         {{"out/f.txt", "f"}},
         {"out/to-out"}},
        {"destination inside the source",
         tree,
         "src/sub/inner",
         "Cannot copy \"@/src\" into \"@/src/sub/inner\": the destination lies inside the source",
         {},
         {"src/sub/inner"},
         false},
        {"destination is the source",
         tree,
         "src",
         "Cannot copy \"@/src\" into \"@/src\": the destination lies inside the source",
         {},
         {}},
        {"destination inside the source through a link",
         [&](World& w) {
             tree(w);
             // alias/inner is really src/sub/inner, which comparing the two paths as text would
             // not show. The message still names the destination as the caller wrote it.
             fs::create_symlink(w.path("src/sub"), w.path("alias"));
         },
         "alias/inner",
         "Cannot copy \"@/src\" into \"@/alias/inner\": the destination lies inside the source",
         {},
         {"src/sub/inner"},
         false},
        {"missing source: the destination is made first",
         [](World&) {},
         "out",
         "No such file or directory (os error 2)",
         {},
         {}},
        {"destination is a file",
         [&](World& w) {
             tree(w);
             // A plain file stands where the folder should go. The copy must fail and leave its
             // content untouched.
             w.file("out", "plain");
         },
         "out",
         "Not a directory (os error 20)",
         {{"out", "plain"}},
         {},
         false},
        {"empty source",
         [](World& w) { fs::create_directories(w.path("src")); },
         "out/made",
         std::nullopt,
         {},
         {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own world, so files left by one layout cannot satisfy or spoil the
        // checks of another.
        World w;
        c.layout(w);
        auto copied = copy_dir_recursive(w.path("src"), w.path(c.destination));
        if (c.error) {
            std::string expected = *c.error;
            // Replaces every '@', two in the messages about a destination inside the source. The
            // search restarts at the beginning each time, so the world's path must not contain
            // that character itself.
            for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@'))
                expected.replace(at, 1, w.path());
            ASSERT_FALSE(copied.ok()) << c.name;
            EXPECT_EQ(copied.error().message, expected) << c.name;
        } else {
            ASSERT_TRUE(copied.ok()) << c.name << ": " << copied.error().message;
        }
        EXPECT_EQ(fs::is_directory(w.path(c.destination)), c.made) << c.name;
        for (const auto& [file, content] : c.files)
            EXPECT_EQ(read_text(w.path(file)).value_or("<missing>"), content)
                << c.name << ": " << file;
        // symlink_status looks at the entry itself. Plain exists() follows links and would call a
        // copied broken link absent, hiding the mistake.
        for (const auto& gone : c.absent)
            EXPECT_FALSE(fs::exists(fs::symlink_status(w.path(gone)))) << c.name << ": " << gone;
    }
}

}  // namespace
}  // namespace velto::installation
