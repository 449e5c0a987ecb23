#pragma once
// File-system work through open descriptors, for the fs plugin: each step acts inside a folder
// already opened and follows no link, so what it touches is what the scope check approved.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "framework/access.hpp"
#include "platform/fd.hpp"

namespace velto::fw::builtin {

std::string errno_text();
std::error_code last_error();
// "/proc/self/fd/N": opening it opens the very file behind the descriptor.
std::string fd_link(int fd);
// A path as an error text shows it, without quotes: whole up to a KiB, else clipped there to a
// whole character and marked with "…" (records::quoted_input).
std::string clipped(const std::filesystem::path& path);
// "failed to <what> <path>: <reason>"
std::string io_error(std::string_view what, const std::filesystem::path& path,
                     const std::error_code& error);

// A folder the scope is granted on, reached without a link and checked on its descriptor (ours;
// the folders made on the way to it private), or for $TEMP the folder pinned for it at launch.
Result<platform::Fd> open_base(const FsScope::BaseFolder& base, const std::filesystem::path& shown,
                               std::string_view what, bool make = false);
// The folder a checked path names, opened one plain part at a time from its base folder (or the
// root, for a picked path), never through a link; with `make`, missing folders are made on the
// way. Failures name `shown`.
Result<platform::Fd> open_folder(const FsScope& scope, const std::filesystem::path& folder,
                                 const std::filesystem::path& shown, std::string_view what,
                                 bool make = false);
// A path that passed the scope check, opened inside its folder without following a last link.
Result<platform::Fd> open_scoped(const FsScope& scope, const std::filesystem::path& checked,
                                 int flags, mode_t mode = 0666);

// A folder's listing, owned: closed (and its descriptor with it) when dropped.
struct CloseListing {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, CloseListing>;
// The listing of an open folder (not an O_PATH one), which takes the descriptor over; or none,
// with errno set and the descriptor left where it was.
Listing listing_of(platform::Fd& folder);

// Remove the entry `name` of the folder `dir` (with everything below it): 0 or the errno. The
// tree's removal holds a few descriptors whatever its depth, and stops with ESTALE where a folder
// of the tree was moved out of it meanwhile.
int remove_at(int dir, const std::string& name);
int remove_tree_at(int dir, const std::string& name);

}  // namespace velto::fw::builtin
