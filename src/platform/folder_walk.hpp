#pragma once
// Folders opened one part at a time, each inside the one before and never through a link, so
// that what the walk reaches is the folder its path names now, not one a link swapped in on the
// way leads to. The private temporary folder and the fs plugin's scoped folders are opened so.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace velto::platform {

// A name of one entry inside a folder: not empty, not "." or "..", no separator, no NUL.
bool plain_name(std::string_view name);

// The parts of an absolute path below the root; a trailing separator names the folder itself.
std::vector<std::string> path_parts(const std::filesystem::path& path);

// Where a walk ended: the folder it reached, or none and why it stopped short: the errno of the
// step that failed (ENOTDIR for a part that is no folder), or 0 where the path is refused (a part
// that is not a plain name, or a link).
struct FolderWalk {
    Fd folder{};
    int error = 0;
};

// The folder `parts` names below `folder`: each part a plain name, opened (O_PATH) inside the
// one before without following a link and checked to be a folder; with `make`, a missing part
// is made (with `mode` less the umask) and opened then.
FolderWalk open_below(Fd folder, const std::vector<std::string>& parts, bool make,
                      mode_t mode = 0777);

// The same walk from the root.
FolderWalk open_from_root(const std::vector<std::string>& parts, bool make, mode_t mode = 0777);

}  // namespace velto::platform
