// The one atomic replacement of a small file: the content and mode asked for whatever the umask,
// a new file in place of the old (whose readers keep what they had), and nothing left behind or
// changed by a step that fails.
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;
using velto::test::read_file;

class PlatformAtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velto-atomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // The folder's entries, the temporary files among them.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        return names;
    }
    fs::path m_dir;
};

TEST_F(PlatformAtomicFile, TheFileHasTheContentAndModeAskedForWhateverTheUmask) {
    const struct {
        const char* what;
        bool exists_before;
        mode_t mode;
        std::string bytes;
    } cases[] = {
        {"a new private file", false, 0600, "REG_SZ\nvalue"},
        {"a new file for everyone to read", false, 0644, "[Desktop Entry]\n"},
        {"an empty file", false, 0600, ""},
        {"an existing file replaced", true, 0644, std::string(1 << 20, 'x')},
    };
    const mode_t umask_before = ::umask(077);
    for (const auto& c : cases) {
        const fs::path target = m_dir / "target";
        if (c.exists_before)
            std::ofstream(target) << "old";
        ASSERT_EQ(write_file_atomically(target, c.bytes, c.mode), 0) << c.what;
        EXPECT_EQ(read_file(target), c.bytes) << c.what;
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
        EXPECT_EQ(entries(), std::vector<std::string>{"target"}) << c.what;
        fs::remove(target);
    }
    ::umask(umask_before);
}

// The old file is never written into: a reader that has it open keeps reading the old content.
TEST_F(PlatformAtomicFile, AReaderOfTheOldFileKeepsItsContent) {
    const fs::path target = m_dir / "target";
    std::ofstream(target) << "old content";
    std::ifstream reader(target, std::ios::binary);
    ASSERT_EQ(write_file_atomically(target, "new", 0600), 0);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old content");
    EXPECT_EQ(read_file(target), "new");
}

// A step that fails answers its errno, leaves the target as it was and no temporary file.
TEST_F(PlatformAtomicFile, AFailedStepLeavesTheTargetAndNoTemporaryFile) {
    EXPECT_EQ(write_file_atomically(m_dir / "missing" / "target", "x", 0600), ENOENT);

    fs::create_directory(m_dir / "a folder");
    std::ofstream(m_dir / "a folder" / "inside") << "kept";
    EXPECT_EQ(write_file_atomically(m_dir / "a folder", "x", 0600), EISDIR);
    EXPECT_EQ(read_file(m_dir / "a folder" / "inside"), "kept");
    fs::remove_all(m_dir / "a folder");

    // A write the file size limit cuts short.
    const fs::path target = m_dir / "target";
    std::ofstream(target) << "old";
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto xfsz = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = write_file_atomically(target, std::string(8192, 'x'), 0600);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, xfsz);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"target"});
}

}  // namespace
}  // namespace velto::platform
