#pragma once
// The application's private folders in the shared temporary folder, pinned. Whoever may rename
// entries of the shared folder may put another folder under our name at any moment, or a link,
// or swap our two folders for one another: a path there never says which folder it leads to. So
// each folder is reached once without a link, checked on its descriptor (a folder of this user's
// that no one else may enter), and known from then on by that descriptor and its device and
// inode. Its path is kept only as the text it is shown, granted and handed on by.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/fd.hpp"
#include "records/result.hpp"

namespace velto::platform {

class PrivateFolder {
public:
    // `folder` (absolute) made with mode 0700 when absent, reached without following a link at
    // its name and checked on that descriptor; refused unless it is a folder of ours that no one
    // else may enter. The folder that holds it is taken as its path names it (its links are the
    // user's own settings).
    static Result<std::shared_ptr<const PrivateFolder>> pin(const std::filesystem::path& folder);

    // The text the folder is known by: shown, granted to the page, handed to children. It is
    // never trusted to lead back to the folder.
    const std::filesystem::path& path() const { return m_path; }

    // A new descriptor (O_PATH) of the very folder pinned, wherever it is now. Found removed (a
    // cleaner of the shared folder), it is made again under its name, reached and checked as it
    // was first, and pinned anew. When it fails and `failed_errno` is given, that receives the
    // system's error number of the step that failed, or 0 where the folder was refused.
    Result<Fd> open(int* failed_errno = nullptr) const;

    // The folder its path leads to now, opened without following a link at its name: only when
    // that is the folder pinned, else refused (another folder was put under its name).
    Result<Fd> open_by_path() const;

    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // What the application pins the folder for: the temporary and the update folder are never
    // the same folder, whatever is renamed meanwhile.
    enum class Role { other, temp, update };

private:
    friend struct PinnedFolders;
    PrivateFolder(std::filesystem::path path, Role role, bool fresh);

    std::filesystem::path m_path;
    Role m_role;
    bool m_fresh;  // made beside the name that was held; removed at the end when empty
    // The folder itself, guarded by the pins' one lock (another pin's check reads it).
    mutable Fd m_folder;
    mutable dev_t m_device = 0;
    mutable ino_t m_inode = 0;
};

// The application's own temporary folder, temp_dir()/velto-<uid>, pinned the first time it is
// asked for under that temp_dir(). Where the name is held by something that is not a private
// folder of ours (another user's folder, a link, the update's folder), the process uses a fresh
// private folder beside it (velto-<uid>-XXXXXX, made as mkdtemp makes one) for the rest of its
// run, and logs why once. The shared temporary folder holds other programs' files and is open to
// every user, so nothing of ours goes there directly. Child processes get its path as TMPDIR.
Result<std::shared_ptr<const PrivateFolder>> private_temp_folder();
// The folder of the update's package and launcher, temp_dir()/velto-update-<uid>, pinned the
// first time it is asked for, and never the temporary folder. It lies beside that folder, not in
// it: the page may write below the private temporary folder, and nothing it writes may reach
// what the installer runs.
Result<std::shared_ptr<const PrivateFolder>> private_update_folder();
// The pinned folder whose path is `folder` (trailing separators aside), or null: a path of one
// of them reaches that folder by its descriptor, never by the name.
std::shared_ptr<const PrivateFolder> pinned_folder_at(const std::filesystem::path& folder);

// The path of the private temporary folder (made again when it went).
Result<std::filesystem::path> private_temp_dir();
// The path of the update's folder, only while it leads to the folder pinned for it.
Result<std::filesystem::path> private_update_dir();

// Removes the fresh folders this run made because a name was held, each only where it holds
// nothing and its name still leads to it. Called as the application ends.
void remove_fresh_private_folders();

}  // namespace velto::platform
