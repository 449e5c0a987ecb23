// The update's private folder beside the temporary folder, in a shared temporary folder where
// others may rename entries: the update's files land in the folder pinned for it, and its path
// is used only while it leads there. A rename by this process stands in for the other user's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>  // renameat2
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fd.hpp"
#include "platform/private_folder.hpp"
#include "tests/support/scoped_env.hpp"
#include "update/files.hpp"

namespace velto::update {
namespace {

namespace fs = std::filesystem;

std::string read_in(const platform::Fd& folder, const std::string& name) {
    std::ifstream in(fs::path("/proc/self/fd/" + std::to_string(folder.get())) / name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool holds(const platform::Fd& folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The temporary folder and the update's exchanged under their names: the update's folder is
// not answered while its name leads to the temporary one, and a file the update writes lands in
// its own folder, never in the one the page may write to; once the names are back, it works.
TEST(UpdateFolder, ItsFilesLandInTheFolderPinnedForItWhateverIsSwappedUnderItsName) {
    std::string pattern = (fs::temp_directory_path() / "velto-shared-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path shared(pattern);
    ::chmod(shared.c_str(), 0777);
    test::ScopedEnv tmpdir("TMPDIR", shared.string());
    auto temp = platform::private_temp_dir();
    auto update = update_temp_dir();
    ASSERT_TRUE(temp && update);
    const platform::Fd temp_folder(::open(temp->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::Fd update_folder(::open(update->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(temp_folder && update_folder);
    const auto exchange = [&] {
        return ::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, fs::path(*update).c_str(),
                           RENAME_EXCHANGE);
    };

    ASSERT_EQ(exchange(), 0);
    auto swapped = update_temp_dir();
    ASSERT_FALSE(swapped) << swapped->string();
    EXPECT_NE(swapped.error().message.find("was replaced"), std::string::npos)
        << swapped.error().message;
    const auto launcher = join_file(*update, "velto-update-launcher.bat");
    auto written = write_new_file(launcher, "launcher", 0700);
    ASSERT_FALSE(written) << "written where its path leads to the temporary folder's entry";
    EXPECT_EQ(written.error().message, "Stale file handle (os error 116)");
    EXPECT_FALSE(holds(temp_folder, "velto-update-launcher.bat")) << "in the page's folder";
    EXPECT_EQ(read_in(update_folder, "velto-update-launcher.bat"), "launcher");

    ASSERT_EQ(exchange(), 0);
    EXPECT_EQ(update_temp_dir().value_or(""), *update);
    ASSERT_TRUE(write_new_file(launcher, "again", 0700));
    EXPECT_EQ(read_in(update_folder, "velto-update-launcher.bat"), "again");
    EXPECT_FALSE(holds(temp_folder, "velto-update-launcher.bat"));
    fs::remove_all(shared);
}

}  // namespace
}  // namespace velto::update
