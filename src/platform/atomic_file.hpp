#pragma once
// A small file replaced as one step: readers see the old content or the new one, never part.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace velto::platform {

// Writes `bytes` to a new temporary file beside `target` (".tmp-" and six random characters),
// gives it `mode` whatever the umask, flushes it to the disk and renames it over `target`.
// Answers 0, or the errno of the step that failed; the temporary file is removed then.
[[nodiscard]] int write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                        mode_t mode);

}  // namespace velto::platform
