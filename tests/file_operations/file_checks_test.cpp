/*
 * Checks the dialog settings, the extension rule, the temporary-file writer and the chart and
 * table checks by calling them in-process. Most tests walk a table of cases and compare either the
 * value or the exact error text, since a result here tests as true on success and otherwise
 * carries `error().message`. Tests that touch the disk share a fixture that makes a fresh folder,
 * holds it both by path and by descriptor, and removes it afterwards. The writer is mostly driven
 * through `write_temp_file_in`, whose folder and millis are arguments, so file names can be
 * predicted to the character; `write_temp_file` reads the clock and TMPDIR itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_operations/dialogs.hpp"
#include "platform/fd.hpp"
#include "records/records.hpp"

namespace velto::file_operations {
namespace {
namespace fs = std::filesystem;

using Filters = std::vector<fw::DialogFilter>;

// Flattens filters to one string so that a single comparison covers names, extensions and their
// order. A filter "PDF Files" with the extension pdf becomes "PDF Files: pdf; ". The separator
// also follows the last filter, which is why the expected texts end in "; ".
std::string describe(const Filters& filters) {
    std::string out;
    for (const auto& filter : filters) {
        out += filter.name + ":";
        for (const auto& extension : filter.extensions)
            out += " " + extension;
        out += "; ";
    }
    return out;
}

TEST(FileOperationsDialogSettings, TheOpenDialogOffersTheCadFiltersInOrder) {
    // The order is part of the expectation: the combined filter comes first and the catch-all
    // last.
    EXPECT_EQ(describe(open_filters()),
              "CAD Files: sldprt sldasm slddrw step stp iges igs; "
              "SolidWorks Files: sldprt sldasm slddrw; STEP Files: step stp; IGES Files: iges igs; "
              "All Files: *; ");
}

TEST(FileOperationsDialogSettings, TheSaveDialogsFiltersFollowTheExactFileKind) {
    // An empty `kind` stands for no kind given at all, which is a different input from the empty
    // string even though both end at the catch-all filter.
    struct Case {
        std::optional<std::string> kind;
        std::string filters;
    };
    const std::string all = "All Files: *; ";
    // The kind is matched as it stands, without folding case, trimming or dropping a dot: "PDF",
    // ".pdf" and "pdf " all fall through to the catch-all. So does "csv", although a CSV filter is
    // offered as the second choice for the Excel kinds.
    const std::vector<Case> cases = {
        {"pdf", "PDF Files: pdf; "},
        {"xlsx", "Excel Files: xlsx xls; CSV Files: csv; "},
        {"xls", "Excel Files: xlsx xls; CSV Files: csv; "},
        {"stl", "STL Files: stl; "},
        {"step", "STEP Files: step stp; "},
        {"stp", "STEP Files: step stp; "},
        {"csv", all},
        {"PDF", all},
        {".pdf", all},
        {"pdf ", all},
        {"", all},
        {std::nullopt, all},
    };
    for (const auto& c : cases) {
        // The view points into the string held by `cases`, which outlives the call. The explicit
        // optional type is needed so that both arms of the conditional convert to one type.
        auto kind = c.kind ? std::optional<std::string_view>(*c.kind) : std::nullopt;
        EXPECT_EQ(describe(save_filters(kind)), c.filters) << c.kind.value_or("(none)");
    }
}

TEST(FileOperationsDialogSettings, MessageKindsCompareCaseSensitively) {
    struct Case {
        const char* type;
        fw::MessageKind kind;
    };
    // Only the exact lower-case "error" and "warning" select their kinds; an unknown, empty or
    // differently cased type falls back to info and is not an error.
    const std::vector<Case> cases = {
        {"error", fw::MessageKind::error},   {"warning", fw::MessageKind::warning},
        {"info", fw::MessageKind::info},     {"Warning", fw::MessageKind::info},
        {"ERROR", fw::MessageKind::info},    {"", fw::MessageKind::info},
        {"question", fw::MessageKind::info},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_kind(c.type), c.kind) << c.type;
}

TEST(FileOperationsExtension, ExtensionsOfWindowsAndPosixPaths) {
    // The answer has two kinds of emptiness: `nullopt` where the name has no extension, and ""
    // where it ends in a dot, as "name." does.
    struct Case {
        std::string path;
        std::optional<std::string> extension;
    };
    // Both slashes separate, and trailing separators and "." parts are dropped before the last
    // name is taken, so "C:\\dir\\file.TXT\\." still gives "txt". A dot that starts the name does
    // not begin an extension (".bashrc"), yet "..." has a later dot and gives "". Lower-casing
    // covers more than ASCII: the final capital sigma must become the word-final form, bytes CF
    // 82. The literals are split before "BER" and "ber" because a hex escape would otherwise
    // swallow the letters that are hex digits.
    const std::vector<Case> cases = {
        {"C:\\Reports\\Report.PDF", "pdf"},
        {"archive.tar.gz", "gz"},
        {"/home/u/part.SLDPRT", "sldprt"},
        {"C:/mixed\\seps/model.Step", "step"},
        {"C:\\data.backup\\", "backup"},
        {"C:\\dir\\file.TXT\\.", "txt"},
        {"C:\\dir\\.\\file.txt\\\\", "txt"},
        {"name.", ""},
        {"...", ""},
        {"noextension", std::nullopt},
        {".bashrc", std::nullopt},
        {"C:\\dir\\.gitignore", std::nullopt},
        {"C:\\dir\\..", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"C:", std::nullopt},
        {"C:\\", std::nullopt},
        {"\\", std::nullopt},
        {"", std::nullopt},
        {"\\\\server\\share", std::nullopt},
        {"\\\\server\\share\\notes.Doc", "doc"},
        {"dir.d\\file", std::nullopt},
        {"\xC3\x84rger.\xC3\x9C"
         "BER",
         "\xC3\xBC"
         "ber"},                                           // Ärger.ÜBER
        {"file.\xCE\xA4\xCE\x95\xCE\x9B\xCE\x9F\xCE\xA3",  // file.ΤΕΛΟΣ
         "\xCF\x84\xCE\xB5\xCE\xBB\xCE\xBF\xCF\x82"},      // τελος
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
}

// googletest builds a new fixture object for each test, so no test sees another's files. The
// descriptor is still open when TearDown removes the folder, which POSIX allows; it closes when
// the fixture is destroyed.
class FileOperationsTemp : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the X's in place, so the string must be writable, and it holds the
        // real path only after the call.
        std::string pattern = (fs::temp_directory_path() / "velto-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // An O_PATH descriptor identifies the folder without opening it for reading; it serves as
        // the base for calls that work relative to a directory.
        m_folder = platform::Fd(::open(m_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_folder);
    }
    void TearDown() override {
        // The overload with an error code does not throw on a failed removal, so clean-up cannot
        // turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // Binary mode keeps the bytes as they are. A file that cannot be opened also reads as "", so a
    // test expecting empty content needs a separate check that the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts direct children of any type, links included, without descending into folders.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()));
    }
    // `m_dir` and `m_folder` name the same folder and are passed to the writer together: the tests
    // build the expected paths from the first, while the second is the handle.
    fs::path m_dir;
    platform::Fd m_folder;
};

TEST_F(FileOperationsTemp, ValidateFilePathTellsFilesFromEverythingElse) {
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the path is checked.
    std::ofstream(m_dir / "file.txt") << "x";
    fs::create_directory(m_dir / "folder");
    fs::create_symlink(m_dir / "file.txt", m_dir / "link-to-file");
    fs::create_symlink(m_dir / "folder", m_dir / "link-to-folder");
    fs::create_symlink(m_dir / "missing", m_dir / "dangling");
    struct Case {
        std::string path;
        std::optional<bool> answer;  // nothing: "Path is not a file"
    };
    // Links are followed, so a link answers as its target does and a dangling one as a missing
    // file. A path below a regular file is also just false. The NUL case passes an explicit length
    // to keep the byte: anything that stopped at the NUL would see the existing "file.txt" and
    // answer true. A folder or a device exists without being a file, and that is the error, not
    // false.
    const std::vector<Case> cases = {
        {(m_dir / "file.txt").string(), true},
        {(m_dir / "link-to-file").string(), true},
        {(m_dir / "missing.txt").string(), false},
        {(m_dir / "dangling").string(), false},
        {(m_dir / "file.txt" / "below").string(), false},
        {"", false},
        {(m_dir / "file.txt").string() + std::string("\0.txt", 5), false},
        {(m_dir / "folder").string(), std::nullopt},
        {(m_dir / "link-to-folder").string(), std::nullopt},
        {"/dev/null", std::nullopt},
    };
    for (const auto& c : cases) {
        auto answer = validate_file_path(c.path);
        if (!c.answer) {
            ASSERT_FALSE(answer) << c.path;
            EXPECT_EQ(answer.error().message, "Path is not a file") << c.path;
        } else {
            // Two levels are checked: the result converts to true when the check itself succeeded,
            // and dereferencing it gives the yes or no.
            ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
            EXPECT_EQ(*answer, *c.answer) << c.path;
        }
    }
}

TEST_F(FileOperationsTemp, ATempFileIsNamedFromPrefixTimeAndExtension) {
    struct Case {
        const char* what;
        std::string content;
        std::optional<std::string> extension;
        std::optional<std::string> prefix;
        std::string name;
    };
    // A missing prefix or extension takes the defaults "harnu" and "json", while an empty one is
    // used as given, leaving "_1700000000123.". The prefix ".." is allowed because the underscore
    // and digits that follow make it part of an ordinary name, not a parent folder.
    const std::vector<Case> cases = {
        {"defaults", "{\"a\":1}", std::nullopt, std::nullopt, "harnu_1700000000123.json"},
        {"given kind and prefix", "a,b\n1,2\n", "csv", "export", "export_1700000000123.csv"},
        {"empty texts are used unchanged", "x", "", "", "_1700000000123."},
        {"empty content", "", "txt", "empty", "empty_1700000000123.txt"},
        {"dots are fine", "x", "tar.gz", "..", ".._1700000000123.tar.gz"},
        {"UTF-8 content as its bytes",
         "gr\xC3\xBC\xC3\x9F"
         "e",
         "txt", "u", "u_1700000000123.txt"},
    };
    for (const auto& c : cases) {
        // The fixed millis make the name exact; with the real clock only its pattern could be
        // compared.
        auto written = write_temp_file_in(
            m_folder.get(), m_dir,
            {.content = c.content, .extension = c.extension, .prefix = c.prefix}, 1700000000123ull);
        ASSERT_TRUE(written) << c.what << ": " << written.error().message;
        EXPECT_EQ(*written, m_dir / c.name) << c.what;
        EXPECT_EQ(read(*written), c.content) << c.what;
        // `lstat` does not follow links, so a link left under the expected name would fail the
        // regular-file check.
        struct stat info {};
        ASSERT_EQ(::lstat(written->c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
        // The mask drops the file type bits and leaves the permissions, which must be read and
        // write for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.what;
        // The folder is emptied again so that a later case cannot meet a name already taken, which
        // would change the name it gets.
        fs::remove(*written);
    }
}

TEST_F(FileOperationsTemp, PrefixesAndExtensionsThatLeaveTheFolderAreRefused) {
    struct Case {
        std::optional<std::string> extension;
        std::optional<std::string> prefix;
        std::string error;
    };
    const std::string prefix_error =
        "Invalid prefix: it must not contain '\\', '/', ':' or a NUL character";
    const std::string extension_error =
        "Invalid extension: it must not contain '\\', '/', ':' or a NUL character";
    // The explicit lengths matter: built from a plain literal, "a\0b" would shrink to the
    // permitted "a" and "txt\0" to "txt", and neither would be refused. Dots are not what fails in
    // "../escape"; the slash is.
    const std::vector<Case> cases = {
        {std::nullopt, "../escape", prefix_error},
        {std::nullopt, "a\\b", prefix_error},
        {std::nullopt, "C:", prefix_error},
        {std::nullopt, std::string("a\0b", 3), prefix_error},
        {"json/../../x", std::nullopt, extension_error},
        {"a\\b", std::nullopt, extension_error},
        {"txt:stream", std::nullopt, extension_error},
        {std::string("txt\0", 4), std::nullopt, extension_error},
    };
    for (const auto& c : cases) {
        // Both entry points must give the same refusal. The second one picks its folder and time
        // itself, so the count of entries at the end speaks only for the first.
        auto written =
            write_temp_file_in(m_folder.get(), m_dir,
                               {.content = "x", .extension = c.extension, .prefix = c.prefix}, 42);
        ASSERT_FALSE(written) << c.error;
        EXPECT_EQ(written.error().message, c.error);
        auto now = write_temp_file({.content = "x", .extension = c.extension, .prefix = c.prefix});
        ASSERT_FALSE(now);
        EXPECT_EQ(now.error().message, c.error);
    }
    EXPECT_EQ(entries(), 0u);
}

// The clock's name taken by a file, a link to a file of someone else's, a link to nowhere: the
// file gets a random part after the millis, and nothing of theirs is touched.
TEST_F(FileOperationsTemp, ATakenNameOrAPlantedLinkGetsARandomPart) {
    // `regex_match` must cover the whole name, so the plain "harnu_1000.json" does not match and a
    // file answered under the taken name would fail here.
    const std::regex random_name(R"(harnu_1000_[0-9a-f]{16}\.json)");
    std::ofstream(m_dir / "victim") << "must stay";
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> plants = {
        {"a file", [](const fs::path& at) { std::ofstream(at) << "someone else's"; }},
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(m_dir / "victim", at); }},
        {"a link to nowhere",
         [&](const fs::path& at) { fs::create_symlink(m_dir / "nowhere", at); }},
    };
    for (const auto& [what, plant] : plants) {
        plant(m_dir / "harnu_1000.json");
        std::set<fs::path> written;
        // Calls in the same millisecond get files of their own.
        for (int call = 0; call < 3; ++call) {
            // Prefix and extension are left out, so with 1000 as the millis the first choice is
            // exactly the planted "harnu_1000.json".
            auto path = write_temp_file_in(m_folder.get(), m_dir, {.content = "mine"}, 1000);
            ASSERT_TRUE(path) << what << ": " << path.error().message;
            EXPECT_EQ(path->parent_path(), m_dir) << what;
            EXPECT_TRUE(std::regex_match(path->filename().string(), random_name))
                << what << ": " << *path;
            EXPECT_EQ(read(*path), "mine") << what;
            written.insert(*path);
        }
        // A set drops duplicates, so three entries prove that the three calls got three different
        // paths.
        EXPECT_EQ(written.size(), 3u) << what;
        // Writing through the planted link would have overwritten "victim" or created "nowhere";
        // both are looked at under their own names to show that neither happened.
        EXPECT_EQ(read(m_dir / "victim"), "must stay") << what;
        EXPECT_FALSE(fs::exists(m_dir / "nowhere")) << what;
        for (const auto& path : written)
            fs::remove(path);
        // Removing a link removes the link and not its target, so "victim" is still there for the
        // next round.
        fs::remove(m_dir / "harnu_1000.json");
    }
}

TEST_F(FileOperationsTemp, AFolderThatCannotTakeTheFileGivesTheSystemReason) {
    // Held by its descriptor and then removed: nothing can be made in it any more.
    fs::create_directory(m_dir / "gone");
    const platform::Fd gone(::open((m_dir / "gone").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(gone);
    fs::remove(m_dir / "gone");
    // The descriptor still refers to the removed folder, but Linux refuses to create entries in it
    // with ENOENT, which is error 2 in the expected text.
    auto written = write_temp_file_in(gone.get(), m_dir / "gone", {.content = "x"}, 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              "Failed to write temp file: No such file or directory (os error 2)");
}

TEST_F(FileOperationsTemp, TheTemporaryFolderAndTheClockNameTheFile) {
    // The value is copied at once because a later `setenv` may invalidate the pointer from
    // `getenv`. An empty optional records that the variable was unset, so that it can be unset
    // again and not left as an empty string.
    const char* old = std::getenv("TMPDIR");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", m_dir.c_str(), 1);
    // The clock is read on both sides of the call, cut to whole milliseconds, so the stamp in the
    // name may equal either end and the comparisons below are inclusive.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    auto written = write_temp_file({.content = "now"});
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // The variable is restored before the first assertion, because a failed ASSERT returns from
    // the test and would leave TMPDIR pointing at a folder that TearDown deletes.
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_TRUE(written) << written.error().message;
    // The private folder inside TMPDIR.
    EXPECT_EQ(written->parent_path(), m_dir / ("velto-" + std::to_string(::geteuid())));
    std::string name = written->filename().string();
    ASSERT_TRUE(name.starts_with("harnu_") && name.ends_with(".json")) << name;
    // Cuts off the 6 characters of "harnu_" and the 5 of ".json": "harnu_1700000000123.json" has
    // 24, which leaves 13 digits.
    std::string digits = name.substr(6, name.size() - 6 - 5);
    ASSERT_FALSE(digits.empty());
    ASSERT_NE(digits[0], '0') << name;
    // `stoll` would stop quietly at the first character that is not a digit, so a random part
    // after the millis has to be ruled out first.
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
    auto millis = std::stoll(digits);
    EXPECT_GE(millis, before);
    EXPECT_LE(millis, after);
}

records::ChartData chart(std::vector<std::string> labels, std::vector<records::ChartDataset> sets) {
    records::ChartData data;
    data.chart_type = "bar";
    data.title = "t";
    data.labels = std::move(labels);
    data.datasets = std::move(sets);
    return data;
}
records::ChartDataset series(std::string label, std::size_t values) {
    records::ChartDataset set;
    set.label = std::move(label);
    set.data.assign(values, 1.5);
    return set;
}

TEST(FileOperationsValidation, ChartCountsAreCheckedInOrder) {
    struct Case {
        const char* what;
        records::ChartData data;
        std::optional<std::string> error;
    };
    // Labels are checked first, then the presence of datasets, then their lengths in order, and
    // the first mismatch is the one reported: "long" with 4 values is named although "short" is
    // wrong too. In "no labels" the dataset has 0 values for 0 labels, so nothing but the label
    // check can refuse it.
    const std::vector<Case> cases = {
        {"valid", chart({"a", "b", "c"}, {series("s1", 3), series("s2", 3)}), std::nullopt},
        {"no labels and no datasets", chart({}, {}), "Chart must have at least one label"},
        {"no labels", chart({}, {series("s", 0)}), "Chart must have at least one label"},
        {"no datasets", chart({"a"}, {}), "Chart must have at least one dataset"},
        {"a short dataset", chart({"a", "b", "c"}, {series("first", 3), series("second", 2)}),
         "Dataset 'second' has 2 values but expected 3"},
        {"a long dataset comes first", chart({"a"}, {series("long", 4), series("short", 0)}),
         "Dataset 'long' has 4 values but expected 1"},
    };
    for (const auto& c : cases) {
        auto checked = check_chart(c.data);
        if (c.error) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().message, *c.error) << c.what;
        } else {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
        }
    }
}

TEST(FileOperationsValidation, TableCountsAreCheckedInOrder) {
    struct Case {
        const char* what;
        records::TableData data;
        std::optional<std::string> error;
    };
    using Rows = std::vector<std::vector<std::string>>;
    // Each record lists headers, rows and title. In "no headers" the row's one cell also disagrees
    // with the zero headers, but the missing header is reported first. Rows count from 0, so the
    // short third row is "Row 2".
    const std::vector<Case> cases = {
        {"valid", {{"h1", "h2"}, Rows{{"a", "b"}, {"c", "d"}}, std::nullopt}, std::nullopt},
        {"no headers", {{}, Rows{{"a"}}, std::nullopt}, "Table must have at least one header"},
        {"no rows, with a title", {{"h"}, Rows{}, "title"}, "Table must have at least one row"},
        {"first row too long",
         {{"h1", "h2"}, Rows{{"a", "b", "c"}}, std::nullopt},
         "Row 0 has 3 columns but expected 2"},
        {"a later row too short",
         {{"h1", "h2"}, Rows{{"a", "b"}, {"a", "b"}, {"x"}}, std::nullopt},
         "Row 2 has 1 columns but expected 2"},
    };
    for (const auto& c : cases) {
        auto checked = check_table(c.data);
        if (c.error) {
            ASSERT_FALSE(checked) << c.what;
            EXPECT_EQ(checked.error().message, *c.error) << c.what;
        } else {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error().message;
        }
    }
}

// Counted on the argument as sent: headers and every row's cells, labels and every dataset's
// values; whatever is not the record's shape counts nothing and is left to the reader.
TEST(FileOperationsValidation, SizeBoundsCountEveryCellAndValue) {
    const auto rows = [](std::size_t count, std::size_t cells) {
        return json(std::vector<json>(count, json(std::vector<std::string>(cells, "x"))));
    };
    const auto values = [](std::size_t count) { return json(std::vector<int>(count, 1)); };
    // Headers count too: 2 + 499,999 × 2 is exactly 1,000,000 cells, and the bound is inclusive.
    // With 3 cells a row the table reaches 1,499,999. The chart adds labels and both datasets:
    // 500,000 + 250,000 + 250,000 fits, and one more value does not.
    struct Case {
        const char* what;
        json table;
        json chart;
        bool within;
    } cases[] = {
        {"at the bound",
         {{"headers", {"a", "b"}}, {"rows", rows(499'999, 2)}},
         {{"labels", values(500'000)},
          {"datasets", {{{"data", values(250'000)}}, {{"data", values(250'000)}}}}},
         true},
        {"one past it",
         {{"headers", {"a", "b"}}, {"rows", rows(499'999, 3)}},
         {{"labels", values(500'000)},
          {"datasets", {{{"data", values(250'000)}}, {{"data", values(250'001)}}}}},
         false},
        {"not the record's shape",
         {{"rows", 7}, {"headers", "h"}},
         {{"labels", {{"n", 1}}}, {"datasets", {json::array({1, 2})}}},
         true},
        {"no object", json::array({values(2'000'000)}), values(2'000'000), true},
    };
    // The last case carries two million values but no object at the top, so it counts as zero and
    // stays within the bound.
    for (const auto& c : cases) {
        auto table = check_table_size(c.table);
        auto chart = check_chart_size(c.chart);
        EXPECT_EQ(table.ok(), c.within) << c.what;
        EXPECT_EQ(chart.ok(), c.within) << c.what;
        if (!c.within) {
            EXPECT_EQ(table.error().message, "Table must have at most 1000000 cells");
            EXPECT_EQ(chart.error().message, "Chart must have at most 1000000 values");
        }
    }
}

}  // namespace
}  // namespace velto::file_operations
