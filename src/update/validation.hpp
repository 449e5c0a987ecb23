#pragma once
// The checks on every outside value the update path acts on: the address of a manifest or a
// package, a release's version (it also becomes part of a file name) and the place of a file
// about to be written. Each answers success or the error text; none logs or changes anything.

#include <filesystem>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

// The blob-storage domains an update address may name, tried in this order.
inline constexpr std::string_view allowed_host_suffixes[] = {
    ".blob.core.windows.net",
    ".blob.core.usgovcloudapi.net",
    ".blob.core.chinacloudapi.cn",
};

// An absolute https URL on an allowed blob-storage host.
Result<void> validate_update_url(std::string_view url);
// Letters and digits of any script (records::is_unicode_alphanumeric), ".", "-" and "+" only;
// at least two dot-separated parts; the first three numeric up to a "-" or "+".
Result<void> validate_version(std::string_view version);
// `target` (its canonical form, or its folder's when it does not exist yet) lies inside the
// canonical `base`.
Result<void> validate_path_in_dir(const std::filesystem::path& target,
                                  const std::filesystem::path& base);

}  // namespace velto::update
