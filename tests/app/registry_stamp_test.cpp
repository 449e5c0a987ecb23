/*
 * Stamps version and install folder into a registry redirected to a throwaway folder, then checks
 * the stored values and the log lines. The fixture sets VELTO_REGISTRY_HKCU and attaches a
 * capturing sink to the "Velto" logger before each test, and undoes both afterwards. Tests of
 * logging go through write_registry_stamp(), while tests of the result or of chosen paths call
 * write_version_to_registry() directly. Both kinds read values back with stored().
 */
#include "app/registry_stamp.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

namespace velto::app {
namespace {
namespace fs = std::filesystem;
namespace reg = platform::registry;

// Memberwise equality lets a test compare whole vectors, so an extra, missing or reordered log
// line fails as surely as a wrong text.
struct Line {
    std::string logger;
    spdlog::level::level_enum level;
    std::string message;
    bool operator==(const Line&) const = default;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Line> lines() {
        // base_sink holds mutex_ only while it calls sink_it_; this reader comes from outside and
        // must take the lock itself.
        std::lock_guard lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The name and payload in log_msg are views that last only for this call, so both are
        // copied into strings.
        m_lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                           std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<Line> m_lines;
};

class ShellRegistryStamp : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a mutable
        // string and afterwards holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "velto-stamp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        ::setenv("VELTO_REGISTRY_HKCU", (m_dir / "hkcu").c_str(), 1);
        m_sink = std::make_shared<CaptureSink>();
        velto::log("Velto").sinks().push_back(m_sink);
    }
    void TearDown() override {
        auto& sinks = velto::log("Velto").sinks();
        // Removal is by pointer identity, so the logger keeps its other sinks and no longer refers
        // to this test's one.
        std::erase(sinks, std::shared_ptr<spdlog::sinks::sink>(m_sink));
        ::unsetenv("VELTO_REGISTRY_HKCU");
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Gives nullopt for an unopenable key as well as for an unreadable value, so an expected
    // nullopt does not tell the two apart.
    std::optional<std::string> stored(std::string_view name) {
        auto key = reg::Key::open(reg::Root::current_user, "Software\\Velto\\Velto");
        if (!key)
            return std::nullopt;
        auto value = key->get_string(name);
        if (!value)
            return std::nullopt;
        return *value;
    }

    fs::path m_dir;
    std::shared_ptr<CaptureSink> m_sink;
};

TEST_F(ShellRegistryStamp, SuccessWritesBothValuesAndLogsOneInfoLine) {
    write_registry_stamp();
    EXPECT_EQ(m_sink->lines(),
              (std::vector<Line>{{"Velto", spdlog::level::info, "Version written to registry"}}));
    EXPECT_EQ(stored("Version"), "0.1.0");
    // The running executable is the test binary itself, so the expected folder is computed rather
    // than written out.
    auto exe = platform::current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(stored("InstallLocation"), platform::path_text(exe->parent_path()));
}

TEST_F(ShellRegistryStamp, AKeyThatCannotBeCreatedLogsOneWarningWithTheSystemText) {
    // The temporary stream closes at the end of the statement, so the file exists before the stamp
    // tries to create folders beneath it.
    std::ofstream(m_dir / "hkcu") << "a file where the registry folder must be";
    write_registry_stamp();
    EXPECT_EQ(m_sink->lines(),
              (std::vector<Line>{
                  {"Velto", spdlog::level::warn,
                   "Failed to write version to registry: Not a directory (os error 20)"}}));
}

TEST_F(ShellRegistryStamp, AFailedVersionWriteStopsBeforeInstallLocation) {
    auto key = reg::Key::create(reg::Root::current_user, "Software\\Velto\\Velto");
    ASSERT_TRUE(key);
    fs::create_directory(key->folder() / "@version");  // the value's file cannot be replaced
    auto stamped = write_version_to_registry(fs::path("/opt/velto/velto"));
    ASSERT_FALSE(stamped);
    EXPECT_EQ(stamped.error().message, "Is a directory (os error 21)");
    // Version is written first; an absent InstallLocation shows that its failure ended the
    // function early.
    EXPECT_EQ(stored("InstallLocation"), std::nullopt);
}

TEST_F(ShellRegistryStamp, InstallLocationIsTheExecutablesFolderWhenThereIsOne) {
    struct Case {
        const char* what;
        std::optional<fs::path> executable;
        std::optional<std::string> location;  // nothing: not written
    };
    // The literals around \xFF and \xBD are split because a following "d" would be read as another
    // hex digit. The lone byte FF comes back as EF BF BD, the UTF-8 form of U+FFFD. A bare "velto"
    // has an empty parent path and, like an unknown path, still succeeds with only Version
    // written.
    const std::vector<Case> cases = {
        {"an ordinary path", fs::path("/opt/velto/bin/velto"), "/opt/velto/bin"},
        {"in the root folder", fs::path("/velto"), "/"},
        {"bytes that are not UTF-8",
         fs::path("/opt/\xFF"
                  "dir/velto"),
         "/opt/\xEF\xBF\xBD"
         "dir"},
        {"path unknown", std::nullopt, std::nullopt},
        {"no parent folder", fs::path("velto"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this wipe, the cases that expect no location would find the one left by the case
        // before.
        fs::remove_all(m_dir / "hkcu");
        auto stamped = write_version_to_registry(c.executable);
        ASSERT_TRUE(stamped) << c.what << ": " << stamped.error().message;
        EXPECT_EQ(stored("Version"), "0.1.0") << c.what;
        EXPECT_EQ(stored("InstallLocation"), c.location) << c.what;
    }
}

TEST_F(ShellRegistryStamp, ALaterStartFromAnotherFolderReplacesTheLocation) {
    ASSERT_TRUE(write_version_to_registry(fs::path("/first/velto")));
    ASSERT_TRUE(write_version_to_registry(fs::path("/first/velto")));
    EXPECT_EQ(stored("InstallLocation"), "/first");
    ASSERT_TRUE(write_version_to_registry(fs::path("/second/place/velto")));
    EXPECT_EQ(stored("InstallLocation"), "/second/place");
    // A start that cannot tell its own path leaves the recorded folder alone.
    ASSERT_TRUE(write_version_to_registry(std::nullopt));
    EXPECT_EQ(stored("InstallLocation"), "/second/place");
}

}  // namespace
}  // namespace velto::app
