/*
 * Checks the parsing of single `.env` lines and the loading of such a file into the process's
 * environment. The line test feeds a table of inputs through `parse_env_line` with a fixed lookup,
 * so it touches neither disk nor environment. The other tests build a private folder tree, write
 * `.env` files into it, run the loader from a chosen folder and compare both the returned outcome
 * and the real environment variables. Since that environment is shared by the whole process, each
 * of these tests that sets variables holds a `ScopedUnset` for them, made before the first
 * variable is set.
 */
#include "app/env_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::app {
namespace {
namespace fs = std::filesystem;

// ---- one line ------------------------------------------------------------------------------

struct LineCase {
    const char* what;
    std::string line;
    // nothing: the line is an error; a null name: the line yields nothing
    std::optional<std::optional<EnvAssignment>> expected;
};

EnvAssignment set(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
}
// The type matters: this is an empty inner optional, so storing it in `LineCase::expected` gives a
// filled outer optional around an empty one. A bare `std::nullopt` in the table would empty the
// outer one and mean an error instead.
const std::optional<EnvAssignment> nothing = std::nullopt;
const std::optional<std::optional<EnvAssignment>> error = std::nullopt;

TEST(ShellEnvFileLine, LinesParseByTheGrammar) {
    // What substitutions see: A=alpha, EMPTY is unset; everything else unknown.
    const std::map<std::string, std::string> known = {
        {"A", "alpha"}, {"HOME_DIR", "/home/u"}, {"\xC3\xA9t\xC3\xA9", "summer"}};
    // Holds `known` by reference, so the map has to outlive it. The key is copied into a
    // `std::string` because the map's default comparison cannot search by `string_view`.
    EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        if (auto it = known.find(std::string(name)); it != known.end())
            return it->second;
        return std::nullopt;
    };
    // The inputs are C++ literals, so a backslash in the file is written as two here:
    // `KEY=C:\\\\Users` is a line with two backslashes and yields a value with one. The "non-ASCII
    // value" literals are split before the `e` because a hex escape takes in every hex digit that
    // follows, and `\x9Fe` would be read as one character.
    const std::vector<LineCase> cases = {
        {"plain assignment", "KEY=value", set("KEY", "value")},
        {"blank line", "", nothing},
        {"white space only, Unicode spaces too", " \t\xC2\xA0\xE3\x80\x80 ", nothing},
        {"comment line", "  # a comment", nothing},
        {"white space around the equals sign", "  KEY \t=  value  ", set("KEY", "value")},
        {"value then blank and comment", "KEY=value # comment", set("KEY", "value")},
        {"hash right after the value is part of it", "KEY=value#notcomment",
         set("KEY", "value#notcomment")},
        {"hash as the first value character starts a comment", "KEY=#x", set("KEY", "")},
        {"nothing after the equals sign", "KEY=", set("KEY", "")},
        {"only blanks and a comment after the equals sign", "KEY=   # nothing", set("KEY", "")},
        {"two words unquoted", "KEY=two words", error},
        {"export prefix", "export KEY=value", set("KEY", "value")},
        {"export as a name", "export=value", set("export", "value")},
        {"export as a name with a blank", "export =value", set("export", "value")},
        {"export alone", "export", error},
        {"dots and digits in names", "a.b_2=x", set("a.b_2", "x")},
        {"name starting with a digit", "1KEY=x", error},
        {"name starting with a dot", ".KEY=x", error},
        {"no equals sign", "KEY value", error},
        {"single quotes keep everything", "KEY='a $A \\n \"b\"'", set("KEY", "a $A \\n \"b\"")},
        {"double quotes keep blanks", "KEY=\"two words\"", set("KEY", "two words")},
        {"escapes in double quotes", "KEY=\"a\\\"b\\\\c\\$d\\ne\"", set("KEY", "a\"b\\c$d\ne")},
        {"escapes unquoted", "KEY=a\\ b\\'c", set("KEY", "a b'c")},
        {"unknown escape", "KEY=\"a\\tb\"", error},
        {"windows path with single backslashes", "KEY=C:\\Users", error},
        {"windows path in single quotes", "KEY='C:\\Users'", set("KEY", "C:\\Users")},
        {"windows path with doubled backslashes", "KEY=C:\\\\Users", set("KEY", "C:\\Users")},
        {"backslash at the very end is dropped", "KEY=abc\\", set("KEY", "abc")},
        {"quotes joined to plain text", "KEY=ab'cd'\"ef\"", set("KEY", "abcdef")},
        {"open single quote", "KEY='abc", error},
        {"open double quote", "KEY=\"abc", error},
        {"braced substitution then a letter", "KEY=${A}x", set("KEY", "alphax")},
        {"bare substitution ends at an underscore", "KEY=$A_tail", set("KEY", "alpha_tail")},
        {"bare substitution at the end of the line", "KEY=pre$A", set("KEY", "prealpha")},
        {"bare substitution before a closing quote", "KEY=\"$A\"", set("KEY", "alpha")},
        {"braced substitution inside double quotes", "KEY=\"${A}\"", set("KEY", "alpha")},
        {"two substitutions in a row", "KEY=$A$A", set("KEY", "alphaalpha")},
        {"substitution in single quotes stays literal", "KEY='$A'", set("KEY", "$A")},
        {"unknown name substitutes nothing", "KEY=[$NOPE]", set("KEY", "[]")},
        {"dollar before a non-name character", "KEY=$-x", set("KEY", "-x")},
        {"dollar at the end", "KEY=x$", set("KEY", "x")},
        {"unfinished braced substitution", "KEY=${A", error},
        {"braced name with underscore", "KEY=${HOME_DIR}/bin", set("KEY", "/home/u/bin")},
        {"bare name of another script", "KEY=$\xC3\xA9t\xC3\xA9!", set("KEY", "summer!")},
        {"bare substitution ends at a blank", "KEY=$A # c", set("KEY", "alpha")},
        {"byte-order mark before the name", "\xEF\xBB\xBFKEY=x", error},
        {"non-ASCII value",
         "KEY=gr\xC3\xBC\xC3\x9F"
         "e",
         set("KEY",
             "gr\xC3\xBC\xC3\x9F"
             "e")},
        {"trailing Unicode space is trimmed", "KEY=x\xE2\x80\x83", set("KEY", "x")},
    };
    for (const auto& c : cases) {
        auto parsed = parse_env_line(c.line, lookup);
        // Looks at the outer optional only, so a line expected to yield nothing goes on to the
        // comparison below. The failure text dereferences `parsed` twice and therefore tests both
        // levels first.
        if (!c.expected) {
            EXPECT_FALSE(parsed) << c.what << " parsed as "
                                 << (parsed && *parsed ? (*parsed)->name + "=" + (*parsed)->value
                                                       : "");
            continue;
        }
        // An assertion rather than an expectation, because the next line dereferences `parsed`. It
        // leaves the test, so the cases after a failing one do not run.
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, *c.expected) << c.what;
    }
}

// ---- the file in a folder tree -------------------------------------------------------------

class ScopedUnset {
public:
    // Clears the names at once as well as at the end, since a value left in the environment would
    // win over the file's. Earlier values are not put back, so list only names whose loss the rest
    // of the process can bear.
    explicit ScopedUnset(std::vector<std::string> names) : m_names(std::move(names)) {
        for (const auto& name : m_names)
            ::unsetenv(name.c_str());
    }
    ~ScopedUnset() {
        for (const auto& name : m_names)
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::string> m_names;
};

// The file's grammar and search are tested on names of their own; the filter on its own below.
bool any_name(std::string_view) {
    return true;
}

// Keeps an unset variable (`nullopt`) apart from one set to an empty string (`""`); the tests rely
// on the difference.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

class ShellEnvFile : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the six X's in the buffer it is given, so it needs a writable string,
        // and `pattern` holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "velto-env-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_deep = m_root / "a" / "b";
        fs::create_directories(m_deep);
        // Looks in every folder from the one above `m_root` up to the file system's root, whose
        // parent path is itself. The test for `.env` comes before the test for the end, so the
        // root is looked at too.
        for (fs::path dir = m_root.parent_path();; dir = dir.parent_path()) {
            if (fs::exists(dir / ".env"))
                m_foreign_env = true;
            if (dir == dir.parent_path())
                break;
        }
    }
    // With an error code, `remove_all` reports a failure there instead of throwing out of the
    // tear-down.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    // The stream is a temporary, closed at the end of its statement, so the text is on file before
    // the mode changes and before a loader reads it. `chmod` sets the exact mode whatever the
    // umask; a file created under a loose umask could otherwise be group-writable and be refused.
    void write(const fs::path& path, std::string_view text, mode_t mode = 0600) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    }

    fs::path m_root;
    fs::path m_deep;
    // Set when a folder above the test's own tree holds a `.env`, which an upward search that
    // finds nothing in the tree would reach.
    bool m_foreign_env = false;
};

TEST_F(ShellEnvFile, TheNearestFileUpwardsIsLoadedAndAFolderNamedEnvIsPassedOver) {
    ScopedUnset vars({"VELTO_T1_NEAR", "VELTO_T1_FAR"});
    fs::create_directory(m_deep / ".env");                 // a folder: passed over
    write(m_root / "a" / ".env", "VELTO_T1_NEAR=near\n");  // the nearest file
    write(m_root / ".env", "VELTO_T1_FAR=far\n");          // never reached
    auto outcome = load_environment_file_from(m_deep, any_name);
    EXPECT_EQ(outcome.stop, EnvFileStop::loaded);
    EXPECT_EQ(outcome.file, m_root / "a" / ".env");
    EXPECT_EQ(env("VELTO_T1_NEAR"), "near");
    EXPECT_EQ(env("VELTO_T1_FAR"), std::nullopt);
}

TEST_F(ShellEnvFile, NoFileUpToTheRootLoadsNothing) {
    // The search does not stop at `m_root`, so with such a file the outcome would depend on the
    // machine.
    if (m_foreign_env)
        GTEST_SKIP() << "a .env above the temporary folder";
    auto outcome = load_environment_file_from(m_deep, any_name);
    EXPECT_EQ(outcome.stop, EnvFileStop::not_found);
    EXPECT_EQ(outcome.applied, 0u);
}

TEST_F(ShellEnvFile, TheEnvironmentWinsAndLaterLinesSeeItsValue) {
    // Has to come before the `setenv` below, because its constructor would wipe the value that
    // stands for the real environment.
    ScopedUnset vars({"VELTO_T2_SET", "VELTO_T2_NEW", "VELTO_T2_COPY", "VELTO_T2_EARLIER",
                      "VELTO_T2_EMPTY", "VELTO_T2_FROM_EMPTY", "VeltoTwoBare"});
    ::setenv("VELTO_T2_SET", "from-environment", 1);
    // `VeltoTwoBare` has no underscore because a bare substitution ends at one: `$VELTO_T2_NEW`
    // would look up `VELTO`. The `\r\n` line checks that the carriage return does not become part
    // of the value.
    write(m_root / ".env",
          "VELTO_T2_SET=from-file\n"
          "VELTO_T2_NEW=new\r\n"
          "VeltoTwoBare=bare\n"
          "VELTO_T2_COPY=${VELTO_T2_SET}+${VELTO_T2_NEW}+$VeltoTwoBare\n"
          "\n"
          "# comment\n"
          "export VELTO_T2_EARLIER=\"${VELTO_T2_COPY}\"\n"
          "VELTO_T2_EMPTY=\n"
          "VELTO_T2_FROM_EMPTY=[${VELTO_T2_EMPTY}]");  // last line without a line feed
    auto outcome = load_environment_file_from(m_root, any_name);
    EXPECT_EQ(outcome.stop, EnvFileStop::loaded);
    // All seven assignments count, `VELTO_T2_SET` included, although the environment's value for
    // it stays. The count is thus of accepted lines, not of variables changed.
    EXPECT_EQ(outcome.applied, 7u);
    EXPECT_EQ(env("VELTO_T2_SET"), "from-environment");
    EXPECT_EQ(env("VELTO_T2_NEW"), "new");
    // `${VELTO_T2_SET}` gives the environment's value rather than the file's, and the other two
    // come from lines above: `from-environment`, `new` and `bare`, joined by the plus signs.
    EXPECT_EQ(env("VELTO_T2_COPY"), "from-environment+new+bare");
    EXPECT_EQ(env("VELTO_T2_EARLIER"), "from-environment+new+bare");
    EXPECT_EQ(env("VELTO_T2_EMPTY"), "");
    EXPECT_EQ(env("VELTO_T2_FROM_EMPTY"), "[]");
}

TEST_F(ShellEnvFile, TheFirstBadLineEndsTheLoadingAndEarlierLinesStay) {
    struct Case {
        const char* what;
        std::string bad_line;
        EnvFileStop stop;
    };
    const std::vector<Case> cases = {
        {"a line that does not parse", "VELTO_T3_BAD=two words", EnvFileStop::parse_error},
        {"a line that is not UTF-8", "VELTO_T3_BAD=\xFF\xFE", EnvFileStop::invalid_utf8},
        {"a byte-order mark", "\xEF\xBB\xBFVELTO_T3_BAD=x", EnvFileStop::parse_error},
    };
    for (const auto& c : cases) {
        // Made anew in each round. Otherwise `VELTO_T3_BEFORE` would still be `kept` from the
        // round before, and its check would pass even if nothing was loaded.
        ScopedUnset vars({"VELTO_T3_BEFORE", "VELTO_T3_BAD", "VELTO_T3_AFTER"});
        write(m_root / ".env", "VELTO_T3_BEFORE=kept\n" + c.bad_line + "\nVELTO_T3_AFTER=never\n");
        auto outcome = load_environment_file_from(m_root, any_name);
        EXPECT_EQ(outcome.stop, c.stop) << c.what;
        // Lines count from one: the good line is 1 and the bad one 2.
        EXPECT_EQ(outcome.line, 2u) << c.what;
        EXPECT_EQ(env("VELTO_T3_BEFORE"), "kept") << c.what;
        EXPECT_EQ(env("VELTO_T3_BAD"), std::nullopt) << c.what;
        EXPECT_EQ(env("VELTO_T3_AFTER"), std::nullopt) << c.what;
    }
}

// Up to the bound on a line, whatever the read buffer; a line above it ends the loading there.
TEST_F(ShellEnvFile, LinesLongerThanTheReadBufferLoadWholeUpToTheBound) {
    // Includes the equals sign, so that taking its size from `length` makes the whole line,
    // without its line feed, exactly `length` bytes: 20000 gives 14 bytes of name and 19986 of
    // value.
    const std::string name = "VELTO_T4_LONG=";
    for (const std::size_t length : {std::size_t{20000}, max_env_line, max_env_line + 1}) {
        SCOPED_TRACE(length);
        ScopedUnset vars({"VELTO_T4_FIRST", "VELTO_T4_LONG", "VELTO_T4_NEXT"});
        const std::string value(length - name.size(), 'x');
        write(m_root / ".env", "VELTO_T4_FIRST=1\n" + name + value + "\nVELTO_T4_NEXT=y\n");
        auto outcome = load_environment_file_from(m_root, any_name);
        EXPECT_EQ(env("VELTO_T4_FIRST"), "1");
        if (length <= max_env_line) {
            EXPECT_EQ(outcome.stop, EnvFileStop::loaded);
            EXPECT_EQ(env("VELTO_T4_LONG"), value);
            EXPECT_EQ(env("VELTO_T4_NEXT"), "y");
        } else {
            // A line one byte too long is a read error, not a parse error. It is neither cut short
            // nor skipped: its variable stays unset and the line after it is not applied, while
            // the first line's value remains.
            EXPECT_EQ(outcome.stop, EnvFileStop::read_error);
            EXPECT_EQ(outcome.line, 2u);
            EXPECT_EQ(env("VELTO_T4_LONG"), std::nullopt);
            EXPECT_EQ(env("VELTO_T4_NEXT"), std::nullopt);
        }
    }
}

TEST_F(ShellEnvFile, AFileOthersCanChangeIsRefusedAndEndsTheSearch) {
    struct Case {
        const char* what;
        mode_t mode;
        std::optional<uid_t> owner;  // chown target (only possible as root)
        EnvFileStop stop;
    };
    // Reading by others is allowed (0644); what refuses a file is a write bit for the group (the 2
    // in 0620) or for others (the 6 in 0606), or a foreign owner.
    const std::vector<Case> cases = {
        {"owner only", 0600, std::nullopt, EnvFileStop::loaded},
        {"readable by all", 0644, std::nullopt, EnvFileStop::loaded},
        {"group-writable", 0620, std::nullopt, EnvFileStop::unsafe_file},
        {"world-writable", 0606, std::nullopt, EnvFileStop::unsafe_file},
        {"owned by another user", 0600, uid_t{54321}, EnvFileStop::unsafe_file},
    };
    for (const auto& c : cases) {
        if (c.owner && ::geteuid() != 0)
            continue;  // only root can give a file away
        ScopedUnset vars({"VELTO_T5_NEAR", "VELTO_T5_FAR"});
        // A well-formed file further up, there to show whether the search goes on past the nearer
        // one.
        write(m_root / ".env", "VELTO_T5_FAR=far\n");
        fs::path near = m_deep / ".env";
        write(near, "VELTO_T5_NEAR=near\n", c.mode);
        if (c.owner) {
            // A group of -1 leaves the group as it is, so the owner is the only thing that differs
            // from the "owner only" case.
            ASSERT_EQ(::chown(near.c_str(), *c.owner, static_cast<gid_t>(-1)), 0);
        }
        auto outcome = load_environment_file_from(m_deep, any_name);
        EXPECT_EQ(outcome.stop, c.stop) << c.what;
        bool loaded = c.stop == EnvFileStop::loaded;
        EXPECT_EQ(env("VELTO_T5_NEAR"), loaded ? std::optional<std::string>("near") : std::nullopt)
            << c.what;
        // A refused file is not skipped in favour of the parent's.
        EXPECT_EQ(env("VELTO_T5_FAR"), std::nullopt) << c.what;
        // The next round then creates a new file owned by the test's user. Writing over the old
        // one would keep its owner, which would spoil any case added after the `chown` one.
        fs::remove(near);
    }
}

TEST_F(ShellEnvFile, ALinkIsFollowedAndItsTargetIsChecked) {
    ScopedUnset vars({"VELTO_T6_LINKED"});
    write(m_root / "real.env", "VELTO_T6_LINKED=yes\n", 0600);
    fs::create_symlink(m_root / "real.env", m_deep / ".env");
    EXPECT_EQ(load_environment_file_from(m_deep, any_name).stop, EnvFileStop::loaded);
    EXPECT_EQ(env("VELTO_T6_LINKED"), "yes");
    ::unsetenv("VELTO_T6_LINKED");
    ::chmod((m_root / "real.env").c_str(), 0666);
    // `chmod` follows the link, so it is the target that became writable by all. The variable was
    // cleared first because the earlier load had set it, and the check below would otherwise see
    // that value.
    EXPECT_EQ(load_environment_file_from(m_deep, any_name).stop, EnvFileStop::unsafe_file);
    EXPECT_EQ(env("VELTO_T6_LINKED"), std::nullopt);
}

TEST_F(ShellEnvFile, TheStartUpStepReadsFromTheWorkingDirectory) {
    // This test goes through the start-up function, which is given no filter here, so it needs a
    // name that the system's own settings include, not an invented one.
    ScopedUnset vars({"VELTO_UPDATE_URL"});
    write(m_root / "a" / ".env", "VELTO_UPDATE_URL=https://from-cwd.invalid/m.json\n");
    auto old = fs::current_path();
    fs::current_path(m_deep);
    load_environment_file();
    // The working directory belongs to the whole process. It is put back before the check so that
    // later tests, and the removal of the tree, do not run from inside `m_deep`.
    fs::current_path(old);
    EXPECT_EQ(env("VELTO_UPDATE_URL"), "https://from-cwd.invalid/m.json");
}

// Only the system's own settings come from the file: libraries to load, the backend's address,
// the registry's folders and the test switches stay as the real environment has them.
TEST_F(ShellEnvFile, OnlyTheSystemsOwnSettingsAreApplied) {
    struct Name {
        const char* name;
        bool applied;
    };
    // The last two entries show that a name has to match exactly: another case or an added suffix
    // is enough to have it ignored.
    const Name names[] = {
        {"VELTO_LOG", true},
        {"NO_COLOR", true},
        {"VELTO_UPDATE_URL", true},
        {"GTK_MODULES", false},
        {"LD_PRELOAD", false},
        {"LD_LIBRARY_PATH", false},
        {"PATH", false},
        {"VELTO_API_URL", false},
        {"VELTO_REGISTRY_HKCU", false},
        {"VELTO_REGISTRY_HKLM", false},
        {"VELTO_INSTANCE_DIR", false},
        {"VELTO_TEST_AUTOMATION", false},
        {"VELTO_TEST_DIALOG_ANSWERS", false},
        {"VELTO_UPDATE_CHECK_DELAY_MS", false},
        {"velto_log", false},
        {"VELTO_LOG.x", false},
    };
    // Only the names to be applied are cleared. Putting the others in would wipe real settings
    // such as `PATH` for the rest of the process, as `ScopedUnset` does not restore them.
    std::vector<std::string> unset;
    std::map<std::string, std::optional<std::string>> before;
    std::string text;
    for (const auto& n : names) {
        // Taken before the load, so that an ignored name can be compared with its real state,
        // including having been unset.
        before[n.name] = env(n.name);
        if (n.applied)
            unset.push_back(n.name);
        text += std::string(n.name) + "=from-file\n";
    }
    ScopedUnset vars(unset);
    write(m_root / ".env", text);
    // The filter argument is left out on purpose: the default one is under test here, where the
    // other tests pass `any_name`.
    auto outcome = load_environment_file_from(m_deep);
    EXPECT_EQ(outcome.stop, EnvFileStop::loaded);
    EXPECT_EQ(outcome.applied, 3u);
    // Of the 16 names 3 are applied and 13 ignored. An ignored line is counted but is no error, so
    // the outcome is still `loaded`.
    EXPECT_EQ(outcome.ignored, std::size(names) - 3);
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        if (n.applied)
            EXPECT_EQ(env(n.name), "from-file");
        else
            EXPECT_EQ(env(n.name), before[n.name]);
    }
}

}  // namespace
}  // namespace velto::app
