#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/folder_walk.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

namespace velto::platform {
namespace fs = std::filesystem;

namespace {

std::string not_private_text(const fs::path& folder) {
    return "The temporary folder " + path_text(folder) +
           " is not private to this user (it must be a folder of ours with mode 0700)";
}

std::string role_text(PrivateFolder::Role role) {
    return role == PrivateFolder::Role::temp ? "temporary folder" : "update folder";
}

// ".", ".." and trailing separators folded, so that one folder has one key.
fs::path folded(const fs::path& path) {
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

Fd duplicate(const Fd& fd) {
    return Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
}

// The shared folder that holds `folder`, as its path names it: its links are the user's settings.
Fd open_shared(const fs::path& folder) {
    return Fd(::open(folder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A folder reached by its name, or why not: `error` the system's error number of the step that
// failed, 0 where the folder was refused; `held` says that its name is taken by something that
// is not a private folder of ours.
struct Reached {
    Fd folder{};
    struct stat info {};
    int error = 0;
    bool held = false;
    std::string why{};
};

Reached unusable(std::string_view step, const fs::path& shown, int error) {
    return {.error = error,
            .why = std::string(step) + " the temporary folder " + path_text(shown) + ": " +
                   os_error_text(error)};
}

Reached held(std::string why) {
    return {.held = true, .why = std::move(why)};
}

// `folder`, made with mode 0700 when absent and `make` says so, opened inside the shared folder
// without following a link and checked on that descriptor: a folder of ours that no one else
// may enter. Only the folder is held afterwards, not the shared one.
Reached reach(const fs::path& folder, bool make) {
    const std::string step = make ? "Cannot create" : "Cannot use";
    Fd shared = open_shared(folder);
    if (!shared)
        return unusable(step, folder, errno);
    const std::string name = folder.filename().string();
    if (make && ::mkdirat(shared.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return unusable(step, folder, errno);
    FolderWalk walk = open_below(std::move(shared), {name}, false);
    // Another user may have made the name first, or a link to a folder of theirs or ours.
    if (!walk.folder && (walk.error == 0 || walk.error == ENOTDIR))
        return held(not_private_text(folder));
    if (!walk.folder)
        return unusable("Cannot use", folder, walk.error);
    Reached reached{.folder = std::move(walk.folder)};
    if (::fstat(reached.folder.get(), &reached.info) != 0)
        return unusable("Cannot use", folder, errno);
    const struct stat& info = reached.info;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return held(not_private_text(folder));
    return reached;
}

Error failure(Reached&& reached, int* failed_errno) {
    if (failed_errno != nullptr)
        *failed_errno = reached.error;
    return fail(std::move(reached.why));
}

}  // namespace

// Every folder the application pinned, and the one lock over them all: reaching a folder for one
// role, a pin looks at the folders the others hold.
struct PinnedFolders {
    std::mutex mutex;
    // By the shared folder's path (as temp_dir() names it) and the role.
    std::map<std::pair<fs::path, PrivateFolder::Role>, std::shared_ptr<PrivateFolder>> pins;

    // Never destroyed: detached tasks may still ask for a folder while the process ends.
    static PinnedFolders& instance() {
        static auto* pinned = new PinnedFolders;
        return *pinned;
    }

    static std::shared_ptr<PrivateFolder> make(fs::path path, PrivateFolder::Role role, bool fresh,
                                               Reached reached) {
        std::shared_ptr<PrivateFolder> pin(new PrivateFolder(std::move(path), role, fresh));
        pin->m_folder = std::move(reached.folder);
        pin->m_device = reached.info.st_dev;
        pin->m_inode = reached.info.st_ino;
        return pin;
    }

    // `reached` refused where it is a folder another role holds: the temporary folder and the
    // update's may be swapped for one another under their names, never stand in for each other.
    Reached checked(Reached reached, PrivateFolder::Role role, const fs::path& shown) const {
        if (!reached.folder || role == PrivateFolder::Role::other)
            return reached;
        for (const auto& [key, pin] : pins) {
            if (pin->m_role != role && pin->m_device == reached.info.st_dev &&
                pin->m_inode == reached.info.st_ino) {
                return held("The " + role_text(role) + " " + path_text(shown) +
                            " is the application's " + role_text(pin->m_role));
            }
        }
        return reached;
    }

    Result<Fd> open(const PrivateFolder& pin, int* failed_errno) {
        struct stat info {};
        if (::fstat(pin.m_folder.get(), &info) != 0)
            return failure(unusable("Cannot use", pin.m_path, errno), failed_errno);
        if (info.st_nlink == 0) {
            // Removed (every entry of a removed folder is gone with it): made again as at first.
            Reached again = checked(reach(pin.m_path, true), pin.m_role, pin.m_path);
            if (!again.folder)
                return failure(std::move(again), failed_errno);
            pin.m_folder = std::move(again.folder);
            pin.m_device = again.info.st_dev;
            pin.m_inode = again.info.st_ino;
        }
        Fd copy = duplicate(pin.m_folder);
        if (!copy)
            return failure(unusable("Cannot use", pin.m_path, errno), failed_errno);
        return copy;
    }

    void remove_fresh() {
        std::lock_guard lock(mutex);
        for (const auto& [key, pin] : pins) {
            if (!pin->m_fresh)
                continue;
            // Only while its name still leads to it; a folder that holds something stays.
            const Fd shared = open_shared(pin->m_path);
            const std::string name = pin->m_path.filename().string();
            struct stat info {};
            if (shared && ::fstatat(shared.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                info.st_dev == pin->m_device && info.st_ino == pin->m_inode) {
                ::unlinkat(shared.get(), name.c_str(), AT_REMOVEDIR);
            }
        }
    }

    // The application's folder `prefix`<uid> in temp_dir(), pinned once for the shared folder.
    Result<std::shared_ptr<const PrivateFolder>> named(PrivateFolder::Role role,
                                                       std::string_view prefix) {
        const fs::path shared_path = folded(temp_dir());
        std::lock_guard lock(mutex);
        if (auto it = pins.find({shared_path, role}); it != pins.end())
            return std::shared_ptr<const PrivateFolder>(it->second);
        const fs::path named = shared_path / (std::string(prefix) + std::to_string(::geteuid()));
        Reached own = checked(reach(named, true), role, named);
        bool fresh = false;
        fs::path chosen = named;
        if (!own.folder && own.held && role == PrivateFolder::Role::temp) {
            // The name is held by something that is not a private folder of ours: a fresh one
            // of our own for this run, rather than none or theirs. Others may rename it too, so
            // it is reached and checked as the name was.
            std::string pattern = named.string() + "-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr)
                return failure(std::move(own), nullptr);
            chosen = pattern;
            Reached made = checked(reach(chosen, false), role, chosen);
            if (!made.folder)
                return failure(std::move(made), nullptr);
            velto::log("Velto").warn("{}; this run uses the new private folder {} instead", own.why,
                                     pattern);
            own = std::move(made);
            fresh = true;
        }
        if (!own.folder)
            return failure(std::move(own), nullptr);
        auto pin = make(chosen, role, fresh, std::move(own));
        pins.emplace(std::pair{shared_path, role}, pin);
        return std::shared_ptr<const PrivateFolder>(pin);
    }
};

PrivateFolder::PrivateFolder(fs::path path, Role role, bool fresh)
    : m_path(std::move(path)), m_role(role), m_fresh(fresh) {}

Result<std::shared_ptr<const PrivateFolder>> PrivateFolder::pin(const fs::path& folder) {
    const fs::path path = folded(folder);
    if (!path.is_absolute() || !plain_name(path.filename().native()))
        return fail(not_private_text(folder));
    Reached reached = reach(path, true);
    if (!reached.folder)
        return failure(std::move(reached), nullptr);
    return std::shared_ptr<const PrivateFolder>(
        PinnedFolders::make(path, Role::other, false, std::move(reached)));
}

Result<Fd> PrivateFolder::open(int* failed_errno) const {
    auto& pinned = PinnedFolders::instance();
    std::lock_guard lock(pinned.mutex);
    return pinned.open(*this, failed_errno);
}

Result<Fd> PrivateFolder::open_by_path() const {
    VELTO_TRY(folder, open());
    struct stat pinned {};
    if (::fstat(folder.get(), &pinned) != 0)
        return failure(unusable("Cannot use", m_path, errno), nullptr);
    Fd named(::open(m_path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (named && ::fstat(named.get(), &info) != 0)
        return failure(unusable("Cannot use", m_path, errno), nullptr);
    if (!named && errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
        return failure(unusable("Cannot use", m_path, errno), nullptr);
    if (!named || info.st_dev != pinned.st_dev || info.st_ino != pinned.st_ino) {
        return fail("The " + role_text(m_role == Role::update ? Role::update : Role::temp) + " " +
                    path_text(m_path) + " was replaced: its name leads to another folder now");
    }
    return named;
}

Result<std::shared_ptr<const PrivateFolder>> private_temp_folder() {
    return PinnedFolders::instance().named(PrivateFolder::Role::temp, "velto-");
}

Result<std::shared_ptr<const PrivateFolder>> private_update_folder() {
    return PinnedFolders::instance().named(PrivateFolder::Role::update, "velto-update-");
}

std::shared_ptr<const PrivateFolder> pinned_folder_at(const fs::path& folder) {
    const fs::path key = folded(folder);
    auto& pinned = PinnedFolders::instance();
    std::lock_guard lock(pinned.mutex);
    for (const auto& [shared, pin] : pinned.pins) {
        if (pin->path() == key)
            return pin;
    }
    return nullptr;
}

Result<fs::path> private_temp_dir() {
    VELTO_TRY(folder, private_temp_folder());
    VELTO_TRY(folder->open());
    return folder->path();
}

Result<fs::path> private_update_dir() {
    VELTO_TRY(folder, private_update_folder());
    VELTO_TRY(folder->open_by_path());
    return folder->path();
}

void remove_fresh_private_folders() {
    PinnedFolders::instance().remove_fresh();
}

}  // namespace velto::platform
