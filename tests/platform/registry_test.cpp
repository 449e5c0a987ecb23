/*
 * Runs the registry code against real folders: the fixture points both root variables into a new
 * temporary folder, so keys become folders and values become files that the tests can also inspect
 * or damage directly. What one Key writes is read back through the same Key, a second one or the
 * file itself, which pins the stored form to a type name, a line feed and the data. Failures are
 * compared by their full message, errno number included. The root variables belong to the whole
 * process, so these tests must not run side by side on threads of one process.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace velto::platform::registry {
namespace {
namespace fs = std::filesystem;

using velto::test::ScopedEnv;

// Neither root folder exists after SetUp, only their common parent does; tests that need a root in
// place, or a file where it should be, make it themselves.
class PlatformRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the string must be writable and holds the
        // real path only after the call.
        std::string pattern = (fs::temp_directory_path() / "velto-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_hkcu.emplace("VELTO_REGISTRY_HKCU", (m_dir / "hkcu").string());
        m_hklm.emplace("VELTO_REGISTRY_HKLM", (m_dir / "hklm").string());
    }
    void TearDown() override {
        m_hkcu.reset();
        m_hklm.reset();
        std::error_code ignored;
        // Removing entries needs write and search rights on their folder. Only m_dir itself gets
        // them back here, so a test that narrows a folder further down restores it on its own. The
        // overloads with an error code keep a failed cleanup from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
    // Optional because the value depends on the folder made in SetUp, and because the failure test
    // ends and remakes both overrides for each case.
    std::optional<ScopedEnv> m_hkcu;
    std::optional<ScopedEnv> m_hklm;
};

using velto::test::read_file;

// One value to store and compare; the first field only labels a failed check. An empty name stands
// for the key's default value.
struct RoundTrip {
    const char* what;
    std::string name;
    Value value;
};

TEST_F(PlatformRegistry, ValuesOfEveryTypeReadBackAsWritten) {
    // Texts with a NUL inside are built with an explicit length, since a plain C string would end
    // at the NUL: "a\0b" with length 3 keeps all three bytes.
    const std::vector<RoundTrip> cases = {
        {"text", "Version", Value::sz("0.1.0")},
        {"empty text", "Empty", Value::sz("")},
        {"text with line breaks and non-ASCII", "Note",
         Value::sz("line 1\nzweite Zeile \xC3\xA4\r\n")},
        {"text with a NUL inside", "Nul", Value::sz(std::string("a\0b", 3))},
        {"expandable text stays unexpanded", "Path", Value::expand_sz("%ProgramFiles%\\Velto")},
        {"multi text with an empty entry", "List", Value::multi_sz({"one", "", "three"})},
        {"empty multi text", "NoList", Value::multi_sz({})},
        {"dword zero", "Zero", Value::dword(0)},
        {"dword maximum", "Max", Value::dword(0xFFFFFFFFu)},
        {"qword maximum", "Big", Value::qword(0xFFFFFFFFFFFFFFFFull)},
        {"binary with NUL bytes", "Blob", Value::binary(std::string("\0\x01\xFF\n", 4))},
        {"the default value", "", Value::sz("default")},
        {"a name with separators stays inside the key", "../a/b\\c", Value::sz("inside")},
        {"a name that starts with a dot", ".hidden", Value::dword(7)},
        {"a name that starts with @", "@at", Value::sz("at")},
    };
    auto key = Key::create(Root::current_user, "Software\\Velto\\Velto");
    ASSERT_TRUE(key) << key.error().message;
    // Everything is written before anything is read, so two names that ended up in the same file
    // would show as a wrong value in the second loop.
    for (const auto& c : cases) {
        auto written = key->set(c.name, c.value);
        ASSERT_TRUE(written) << c.what << ": " << written.error().message;
    }
    // Reading through a second Key shows that the values come from storage and not from something
    // the first Key remembers.
    auto reopened = Key::open(Root::current_user, "Software\\Velto\\Velto");
    ASSERT_TRUE(reopened) << reopened.error().message;
    for (const auto& c : cases) {
        auto read = reopened->get(c.name);
        ASSERT_TRUE(read) << c.what << ": " << read.error().message;
        EXPECT_EQ(*read, c.value) << c.what;
    }
    // Nothing escaped the key's folder, and no temporary file was left behind.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
        // The walk also meets the folders above the key, such as hkcu, so an entry passes if it
        // lies inside the key's folder or is one of its parents. Had "../a/b\\c" been used as a
        // path, its folder "a" would sit beside the key's folder and pass neither test.
        EXPECT_TRUE(entry.path().string().starts_with(key->folder().string()) ||
                    key->folder().string().starts_with(entry.path().string()))
            << entry.path();
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
    }
}

// Both the key path and the value name are spelled differently when reopened. The names must
// therefore be folded before they reach the disk, because the file system itself may tell the
// spellings apart.
TEST_F(PlatformRegistry, KeyAndValueNamesIgnoreAsciiCase) {
    auto key = Key::create(Root::local_machine, "SOFTWARE\\Velto");
    ASSERT_TRUE(key) << key.error().message;
    ASSERT_TRUE(key->set_string("ServerPath", "/opt/velto/server"));
    auto other = Key::open(Root::local_machine, "software\\VELTO");
    ASSERT_TRUE(other) << other.error().message;
    auto read = other->get_string("SERVERPATH");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, "/opt/velto/server");
}

TEST_F(PlatformRegistry, WritingReplacesOneValueAndKeepsTheOthers) {
    auto key = Key::create(Root::current_user, "Software\\Velto\\Velto");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("Version", "0.1.0"));
    ASSERT_TRUE(key->set_string("InstallLocation", "/old"));
    ASSERT_TRUE(key->set_string("InstallLocation", "/new"));
    // No value here is ever "?", so a failed read shows up as a mismatch too, without a check of
    // its own.
    EXPECT_EQ(key->get_string("Version").value_or("?"), "0.1.0");
    EXPECT_EQ(key->get_string("InstallLocation").value_or("?"), "/new");
    // A subkey and a value of the same name live side by side.
    auto sub = Key::create(Root::current_user, "Software\\Velto\\Velto\\Version");
    // Both are entries of one folder, the subkey a folder and the value a file, so they need
    // different names on disk.
    ASSERT_TRUE(sub) << sub.error().message;
    ASSERT_TRUE(sub->set_dword("Inner", 5));
    EXPECT_EQ(key->get_string("Version").value_or("?"), "0.1.0");
    EXPECT_EQ(sub->get_dword("Inner").value_or(0), 5u);
}

TEST_F(PlatformRegistry, AReplacedValueIsANewFileSoReadersNeverSeeHalfAWrite) {
    auto key = Key::create(Root::current_user, "Software\\Velto\\Velto");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_string("Version", "old value"));
    // The key holds a single value, so the one entry found is that value's file.
    fs::path file;
    for (const auto& entry : fs::directory_iterator(key->folder()))
        file = entry.path();
    ASSERT_FALSE(file.empty());
    // An open descriptor stays tied to the file it was opened on, even after another file is
    // renamed over its path.
    int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    // Longer than the old text, so that writing into the same file would surely change what the
    // reader gets.
    ASSERT_TRUE(key->set_string("Version", "a much longer new value"));
    // The reader opened before the write still sees the whole old data: the new value was
    // renamed into place, not written over the old file.
    char buffer[64] = {};
    auto got = ::pread(reader, buffer, sizeof buffer, 0);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "REG_SZ\nold value");
    // The path, unlike the descriptor, already leads to the new file.
    EXPECT_EQ(read_file(file), "REG_SZ\na much longer new value");
}

TEST_F(PlatformRegistry, PerUserValuesArePrivateAndMachineValuesReadable) {
    auto user = Key::create(Root::current_user, "Software\\Velto\\Velto");
    auto machine = Key::create(Root::local_machine, "SOFTWARE\\Velto");
    ASSERT_TRUE(user);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(user->set_string("Version", "1"));
    ASSERT_TRUE(machine->set_string("Version", "1"));
    // Gives the permission bits of the last entry seen, which is the right one only because each
    // key holds exactly one value.
    auto mode_of_only_file = [](const fs::path& folder) {
        struct stat info {};
        for (const auto& entry : fs::directory_iterator(folder)) {
            ::stat(entry.path().c_str(), &info);
        }
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode_of_only_file(user->folder()), 0600u);
    EXPECT_EQ(mode_of_only_file(machine->folder()), 0644u);
}

// One way to fail: the function gets the fixture's folder and returns the outcome, which must be
// an error. If one of its preparing steps fails, that error is returned as well and shows up as a
// wrong message.
struct Failure {
    const char* what;
    std::function<Result<void>(const fs::path& dir)> run;
    std::string expected;
};

// Drops the success value and keeps the error, so that calls with different result types fit one
// table. For a Result<Key> this plain overload is preferred to the template below.
Result<void> as_void(Result<Key> key) {
    if (!key)
        return std::move(key).error();
    return {};
}
template <class T>
Result<void> as_void(Result<T> value) {
    if (!value)
        return std::move(value).error();
    return {};
}

// The stream is a temporary and closes at the end of the statement, so the text is written out
// before the next call reads it. An existing file is replaced.
void write_plain_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(PlatformRegistry, FailuresCarryTheSystemTextAndCode) {
    // Texts and numbers are those of Linux; another system may word or number the same errors
    // differently.
    const std::vector<Failure> cases = {
        {"opening a key that does not exist",
         [](const fs::path&) {
             return as_void(Key::open(Root::current_user, "Software\\Nothing"));
         },
         "No such file or directory (os error 2)"},
        {"reading a value that does not exist",
         [](const fs::path&) {
             // The key must exist first, or the error would come from the missing key and not from
             // the missing value.
             auto key = Key::create(Root::current_user, "Software\\Velto");
             if (!key)
                 return as_void(std::move(key));
             return as_void(key->get("Missing"));
         },
         "No such file or directory (os error 2)"},
        {"an empty key component",
         [](const fs::path&) {
             // In the source text this is two separators in a row, with an empty component between
             // them.
             return as_void(Key::create(Root::current_user, "Software\\\\Velto"));
         },
         "Invalid argument (os error 22)"},
        {"a trailing separator",
         [](const fs::path&) { return as_void(Key::create(Root::current_user, "Software\\")); },
         "Invalid argument (os error 22)"},
        {"a file where a key folder must be",
         [](const fs::path& dir) {
             // The root has to be made by hand here. The blocking file is named in lower case
             // because that is how the key's folder is stored.
             fs::create_directories(dir / "hkcu");
             write_plain_file(dir / "hkcu" / "software", "not a folder");
             return as_void(Key::create(Root::current_user, "Software\\Velto\\Velto"));
         },
         "Not a directory (os error 20)"},
        {"a file where the root folder must be",
         [](const fs::path& dir) {
             write_plain_file(dir / "hkcu", "not a folder");
             return as_void(Key::create(Root::current_user, "Software\\Velto\\Velto"));
         },
         "Not a directory (os error 20)"},
        {"a file above the root folder",
         [](const fs::path& dir) {
             // The root is moved below a regular file, so it can't be created at all. The variable
             // is changed directly, past the fixture's override; the next SetUp sets it anew.
             write_plain_file(dir / "blocker", "x");
             ::setenv("VELTO_REGISTRY_HKCU", (dir / "blocker" / "registry").c_str(), 1);
             return as_void(Key::create(Root::current_user, "Software\\Velto\\Velto"));
         },
         "Not a directory (os error 20)"},
        {"writing through a key opened for reading",
         [](const fs::path&) {
             if (auto made = Key::create(Root::current_user, "Software\\Velto"); !made) {
                 return as_void(std::move(made));
             }
             // The folder itself is writable, so the refusal comes from the access the key was
             // opened with.
             auto key = Key::open(Root::current_user, "Software\\Velto", Access::read);
             if (!key)
                 return as_void(std::move(key));
             return key->set_string("Version", "1");
         },
         "Permission denied (os error 13)"},
        {"using a closed key",
         [](const fs::path&) {
             auto key = Key::create(Root::current_user, "Software\\Velto");
             if (!key)
                 return as_void(std::move(key));
             key->close();
             return key->set_string("Version", "1");
         },
         "Bad file descriptor (os error 9)"},
        {"reading a number as text",
         [](const fs::path&) {
             auto key = Key::create(Root::current_user, "Software\\Velto");
             if (!key)
                 return as_void(std::move(key));
             if (auto set = key->set_dword("Count", 3); !set)
                 return set;
             // A sound value of another type is an invalid argument, whereas content that can't be
             // parsed, as in the next cases, is a bad message.
             return as_void(key->get_string("Count"));
         },
         "Invalid argument (os error 22)"},
        {"a damaged value file",
         [](const fs::path&) {
             auto key = Key::create(Root::current_user, "Software\\Velto");
             if (!key)
                 return as_void(std::move(key));
             // The value "Count" is stored as "@count": an at sign, then the name in lower case.
             // The type line is valid and only the number "12x" is not.
             write_plain_file(key->folder() / "@count", "REG_DWORD\n12x");
             return as_void(key->get("Count"));
         },
         "Bad message (os error 74)"},
        {"a value file of an unknown type",
         [](const fs::path&) {
             auto key = Key::create(Root::current_user, "Software\\Velto");
             if (!key)
                 return as_void(std::move(key));
             write_plain_file(key->folder() / "@count", "REG_LINK\nx");
             return as_void(key->get("Count"));
         },
         "Bad message (os error 74)"},
    };
    for (const auto& c : cases) {
        // Called by hand so that each case starts with empty roots. The pair keeps the order
        // balanced: the test framework's own SetUp came before the loop and its TearDown follows
        // it.
        TearDown();
        SetUp();
        // m_dir is a new folder on each pass, so it is handed over here and not captured when the
        // table is built.
        auto outcome = c.run(m_dir);
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(outcome.error().message, c.expected) << c.what;
    }
}

TEST_F(PlatformRegistry, AFolderWithoutWriteRightsRefusesAllAccess) {
    // Permission bits don't hold root back, so the open below would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write anywhere";
    auto key = Key::create(Root::current_user, "Software\\Velto");
    ASSERT_TRUE(key);
    // Leaves listing and entering allowed but not creating files. Opening for all access must
    // already fail, not just the first write, while opening for reading still works.
    fs::permissions(key->folder(), fs::perms::owner_read | fs::perms::owner_exec);
    auto opened = Key::open(Root::current_user, "Software\\Velto", Access::all);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Permission denied (os error 13)");
    EXPECT_TRUE(Key::open(Root::current_user, "Software\\Velto", Access::read));
    fs::permissions(key->folder(), fs::perms::owner_all);
}

TEST_F(PlatformRegistry, RootsComeFromTheEnvironmentOrTheirDefaults) {
    EXPECT_EQ(root_folder(Root::current_user).value_or("?"), m_dir / "hkcu");
    EXPECT_EQ(root_folder(Root::local_machine).value_or("?"), m_dir / "hklm");
    {
        // The inner scopes end these overrides before the next root is checked.
        ScopedEnv no_hkcu("VELTO_REGISTRY_HKCU", std::nullopt);
        ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "config").string());
        EXPECT_EQ(root_folder(Root::current_user).value_or("?"),
                  m_dir / "config" / "com.velto.app" / "registry");
    }
    {
        ScopedEnv no_hklm("VELTO_REGISTRY_HKLM", std::nullopt);
        EXPECT_EQ(root_folder(Root::local_machine).value_or("?"),
                  fs::path(VELTO_REGISTRY_HKLM_DEFAULT));
    }
}

}  // namespace
}  // namespace velto::platform::registry
