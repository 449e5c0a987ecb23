/*
 * Fetches the installer package over HTTP into a file with ".part" added to its name and renames
 * it into place once the whole body has arrived. The address and destination are checked before
 * the request, and the status before a file is made. File operations go through one folder
 * descriptor, kept open for the whole transfer. put_in_place ends the writing and hands back a
 * read-only descriptor, which the caller receives together with the path.
 */
#include "update/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/fd.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "update/requests.hpp"
#include "update/validation.hpp"

namespace velto::update {
namespace {

// The partly downloaded body in the folder `folder` (held by the caller for longer), removed
// unless it became the package.
class PartialFile {
public:
    PartialFile(int folder, std::string name) : m_folder(folder), m_name(std::move(name)) {}
    // A copy would remove the file on its own destruction, possibly while the original is still in
    // use.
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (!m_kept)
            ::unlinkat(m_folder, m_name.c_str(), 0);
    }
    const std::string& name() const { return m_name; }
    void keep() { m_kept = true; }

private:
    int m_folder;
    std::string m_name;
    bool m_kept = false;
};

// Puts the complete body under the destination's name in the same folder and opens it again
// for reading only, confirming that the name now holds the file written.
Result<platform::Fd> put_in_place(int folder, PartialFile& partial, platform::Fd written,
                                  const std::string& name) {
    struct stat made {};
    // The identity is taken while the descriptor is open, to be compared with the reopened file
    // below.
    if (::fstat(written.get(), &made) != 0)
        return platform::os_error(errno);
    // Closed by hand because a delayed write error may surface only at close.
    if (const int error = written.close())
        return platform::os_error(error);
    VELTO_TRY(refuse_all_but_a_file_at(folder, name));
    // Renaming within one folder switches the name in one step: a reader finds either the old file
    // or the complete new one.
    if (::renameat(folder, partial.name().c_str(), folder, name.c_str()) != 0)
        return platform::os_error(errno);
    partial.keep();
    platform::Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return platform::os_error(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
        return platform::os_error(errno);
    // Device and inode number together identify a file; a difference means another file took the
    // name after the rename.
    if (opened.st_dev != made.st_dev || opened.st_ino != made.st_ino)
        return platform::os_error(ESTALE);
    return file;
}

}  // namespace

Result<PackageFile> download_file(std::string_view url, std::filesystem::path destination,
                                  std::uint64_t max_bytes) {
    auto& log = velto::log("Velto::update");
    VELTO_TRY(validate_update_url(url));
    VELTO_TRY(folder, update_temp_dir());
    VELTO_TRY(validate_path_in_dir(destination, folder));
    log.info("Starting download from: {}", url);
    log.info("Destination: {}", quoted_path(destination));

    // max_bytes goes to the client here; the loop below counts bytes only for the log.
    platform::HttpClient client(update_http_options(max_bytes));
    auto response = client.send(platform::HttpRequest{.url = std::string(url)});
    if (!response) {
        log.error("Download request failed: {}", response.error().message);
        return fail("Download failed: " + response.error().message);
    }
    const int status = response.value().status();
    log.info("Download response status: {}", platform::status_text(status));
    // An error page is no package: nothing is read or written for it.
    if (status < 200 || status > 299) {
        log.error("Download request failed: HTTP {}", platform::status_text(status));
        return fail("Download failed: HTTP " + platform::status_text(status));
    }

    auto write_failed = [&](const Error& error) {
        log.error("Failed to write file to {}: {}", quoted_path(destination), error.message);
        return fail("Failed to write file: " + error.message);
    };
    // Made in the update's folder through the descriptor pinned for it, never by the name.
    auto dir = folder_of(destination);
    if (!dir)
        return write_failed(dir.error());
    const std::string name = destination.filename().string();
    // Declared after dir and before written, so on an early return the file is closed first, then
    // removed, and the folder descriptor is closed last. "Velto-Setup-1.2.3.msi" is written as
    // "Velto-Setup-1.2.3.msi.part".
    PartialFile partial(dir->get(), name + ".part");
    auto written = create_new_file_at(dir->get(), partial.name(), 0600);
    if (!written)
        return write_failed(written.error());
    std::uint64_t length = 0;
    for (;;) {
        // Three outcomes: an error, an empty value at the end of the body, or the next piece.
        auto piece = response.value().next_piece();
        if (!piece) {
            log.error("Failed to read response bytes: {}", piece.error().message);
            return fail("Failed to read response: " + piece.error().message);
        }
        if (!piece.value())
            break;
        if (const int error = platform::write_all(written->get(), *piece.value()))
            return write_failed(platform::os_error(error));
        length += piece.value()->size();
    }
    log.info("Downloaded {} bytes", length);
    auto file = put_in_place(dir->get(), partial, std::move(*written), name);
    if (!file)
        return write_failed(file.error());
    log.info("Successfully downloaded file to: {}", quoted_path(destination));
    return PackageFile{.path = std::move(destination), .file = std::move(*file)};
}

}  // namespace velto::update
