// The pinned private folders: what others may do to their names in the shared temporary folder
// (rename them, swap them for one another, put another folder or a link in their place) never
// makes one stand in for the other, nor the pin lead anywhere but to its own folder. A rename by
// this process stands in here for the other user's; the end-to-end tests race a real one.
#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>  // renameat2
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.hpp"
#include "tests/support/scoped_env.hpp"

namespace velto::platform {
namespace {
namespace fs = std::filesystem;

using test::ScopedEnv;

// A shared temporary folder of its own for one case, open to all without the sticky bit.
class SharedFolder {
public:
    SharedFolder() {
        std::string pattern = (fs::temp_directory_path() / "velto-shared-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            ::chmod(m_path.c_str(), 0777);
        }
    }
    ~SharedFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

Identity identity_at(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

const std::string temp_name = "velto-" + std::to_string(::geteuid());
const std::string update_name = "velto-update-" + std::to_string(::geteuid());

// Each folder asked for before the names change, or after: the temporary folder moved under the
// update's name, the update's under the temporary one, or the two exchanged. The update folder
// is never the temporary one, nor answered while its name leads elsewhere; the temporary folder
// is never the update's.
TEST(PlatformPrivateFolder, TheTemporaryAndTheUpdateFolderNeverStandInForOneAnother) {
    enum class Move { none, temp_to_update_name, update_to_temp_name, exchange };
    struct Case {
        const char* what;
        bool temp_first;    // the temporary folder pinned before the names change
        bool update_first;  // the update folder pinned before the names change
        Move move;
        bool update_usable;  // private_update_dir answers a folder afterwards
        bool temp_fresh;     // the temporary folder is a fresh one beside the name
    };
    const Case cases[] = {
        {"nothing moved", true, true, Move::none, true, false},
        {"the temporary folder moved under the update's name", true, false,
         Move::temp_to_update_name, false, false},
        {"the update folder moved under the temporary name", false, true, Move::update_to_temp_name,
         false, true},
        {"the two exchanged", true, true, Move::exchange, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolder shared;
        ASSERT_FALSE(shared.path().empty());
        ScopedEnv tmpdir("TMPDIR", shared.path().string());
        const fs::path temp = shared.path() / temp_name;
        const fs::path update = shared.path() / update_name;
        Identity temp_folder;
        Identity update_folder;
        if (c.temp_first) {
            ASSERT_EQ(private_temp_dir().value_or(""), temp);
            temp_folder = identity_at(temp);
        }
        if (c.update_first) {
            ASSERT_EQ(private_update_dir().value_or(""), update);
            update_folder = identity_at(update);
        }
        switch (c.move) {
            case Move::none:
                break;
            case Move::temp_to_update_name:
                ASSERT_EQ(::rename(temp.c_str(), update.c_str()), 0);
                break;
            case Move::update_to_temp_name:
                ASSERT_EQ(::rename(update.c_str(), temp.c_str()), 0);
                break;
            case Move::exchange:
                ASSERT_EQ(
                    ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, update.c_str(), RENAME_EXCHANGE),
                    0);
                break;
        }
        auto update_dir = private_update_dir();
        EXPECT_EQ(update_dir.ok(), c.update_usable)
            << (update_dir ? update_dir->string() : update_dir.error().message);
        if (update_dir) {
            EXPECT_NE(identity_at(*update_dir), temp_folder);
            if (c.update_first) {
                EXPECT_EQ(identity_at(*update_dir), update_folder);
            }
        }
        auto temp_dir = private_temp_dir();
        ASSERT_TRUE(temp_dir) << temp_dir.error().message;
        EXPECT_EQ(temp_dir->filename() != temp_name, c.temp_fresh) << *temp_dir;
        if (!c.temp_fresh) {
            EXPECT_EQ(*temp_dir, temp);
        }
        auto temp_pin = private_temp_folder();
        ASSERT_TRUE(temp_pin);
        auto temp_fd = (*temp_pin)->open();
        ASSERT_TRUE(temp_fd);
        EXPECT_NE(identity_of(temp_fd->get()), update_folder) << "the update's folder";
        if (c.temp_first) {
            EXPECT_EQ(identity_of(temp_fd->get()), temp_folder) << "the folder pinned at first";
        }
        if (c.update_first) {
            auto update_pin = private_update_folder();
            ASSERT_TRUE(update_pin);
            auto update_fd = (*update_pin)->open();
            ASSERT_TRUE(update_fd);
            EXPECT_EQ(identity_of(update_fd->get()), update_folder);
        }
    }
}

// A pinned folder is reached wherever it went, by its descriptor; by its path only while that
// leads to it. Removed, it is made again under its name, and only as a private folder of ours.
TEST(PlatformPrivateFolder, APinnedFolderIsItsOwnWhateverHappensToItsName) {
    SharedFolder shared;
    ASSERT_FALSE(shared.path().empty());
    const fs::path mine = shared.path() / "mine";
    auto pinned = PrivateFolder::pin(mine);
    ASSERT_TRUE(pinned) << pinned.error().message;
    const PrivateFolder& folder = **pinned;
    EXPECT_EQ(folder.path(), mine);
    struct stat info {};
    ASSERT_EQ(::lstat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const Identity first = identity_at(mine);
    ASSERT_TRUE(folder.open_by_path());

    // Moved away, and another private folder of ours put under its name.
    ASSERT_EQ(::rename(mine.c_str(), (shared.path() / "moved").c_str()), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    auto opened = folder.open();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(identity_of(opened->get()), first);
    auto by_path = folder.open_by_path();
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error().message, "The temporary folder " + mine.string() +
                                           " was replaced: its name leads to another folder now");

    // Removed, with a link under its name: refused, never followed.
    ASSERT_EQ(::rmdir((shared.path() / "moved").c_str()), 0);
    ASSERT_EQ(::rmdir(mine.c_str()), 0);
    fs::create_directory(shared.path() / "elsewhere");
    fs::permissions(shared.path() / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directory_symlink(shared.path() / "elsewhere", mine);
    int error = -1;
    auto linked = folder.open(&error);
    ASSERT_FALSE(linked);
    EXPECT_EQ(error, 0);
    EXPECT_NE(linked.error().message.find("is not private to this user"), std::string::npos)
        << linked.error().message;

    // Removed and nothing in its place: made again, privately, and pinned anew.
    fs::remove(mine);
    auto again = folder.open();
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_EQ(::lstat(mine.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(identity_of(again->get()), identity_at(mine));
    EXPECT_TRUE(folder.open_by_path());
}

// The temporary folder's name held by a link: the run takes a fresh folder beside it, which goes
// at the end when it holds nothing and its name still leads to it.
TEST(PlatformPrivateFolder, AFreshFolderGoesAtTheEndWhenItHoldsNothing) {
    enum class Then { nothing, a_file_left, renamed_and_replaced };
    struct Case {
        const char* what;
        Then then;
        bool removed;
    };
    const Case cases[] = {
        {"empty", Then::nothing, true},
        {"holding a file", Then::a_file_left, false},
        {"moved, another empty folder under its name", Then::renamed_and_replaced, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedFolder shared;
        ASSERT_FALSE(shared.path().empty());
        ScopedEnv tmpdir("TMPDIR", shared.path().string());
        fs::create_directory(shared.path() / "elsewhere");
        fs::create_directory_symlink(shared.path() / "elsewhere", shared.path() / temp_name);
        auto fresh = private_temp_dir();
        ASSERT_TRUE(fresh) << fresh.error().message;
        ASSERT_TRUE(fresh->filename().string().starts_with(temp_name + "-")) << *fresh;
        const fs::path other = shared.path() / "other";
        switch (c.then) {
            case Then::nothing:
                break;
            case Then::a_file_left:
                std::ofstream(*fresh / "left.txt") << "left";
                break;
            case Then::renamed_and_replaced:
                ASSERT_EQ(::rename(fresh->c_str(), other.c_str()), 0);
                ASSERT_EQ(::mkdir(fresh->c_str(), 0700), 0);
                break;
        }
        remove_fresh_private_folders();
        EXPECT_EQ(fs::exists(*fresh), !c.removed);
        EXPECT_TRUE(fs::is_symlink(shared.path() / temp_name)) << "the link is not ours to take";
        EXPECT_TRUE(fs::exists(shared.path() / "elsewhere"));
    }
}

}  // namespace
}  // namespace velto::platform
