/*
 * Fills a folder with the server's files from the first of three sources that is present.
 * extract_server_files commits to a source as soon as its path exists: when that copy fails, the
 * error is returned and later sources are not tried. The bundle goes through copy_dir_recursive
 * with its subfolders, the other two through copy_top_files. Success means that the copy met no
 * error, not that the server executable was among the files, which is why install_server looks for
 * it afterwards.
 */
#include "installation/server_files.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "installation/log.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"

namespace velto::installation {
namespace fs = std::filesystem;

namespace {

// The regular files at the top of `source` (links followed), each announced by `line`.
Result<void> copy_top_files(const fs::path& source, const fs::path& destination,
                            std::string_view line) {
    // The destination is not created here, so it must exist already; install_server makes it
    // before it calls extract_server_files.
    return for_each_entry(source, [&](std::string_view name) -> Result<void> {
        fs::path from = source / name;
        fs::path to = destination / name;
        struct stat kind {};
        // Subfolders and broken links answer success, since an error would end the whole walk in
        // for_each_entry.
        if (::stat(from.c_str(), &kind) != 0 || !S_ISREG(kind.st_mode))
            return {};
        // Logged before the copy, so that after a failure the last such line names the file
        // concerned.
        installation_log().info("{}: {} -> {}", line,
                                records::debug_quote(platform::path_text(from)),
                                records::debug_quote(platform::path_text(to)));
        return copy_file_replacing(from, to);
    });
}

}  // namespace

Result<void> extract_server_files(std::string_view destination, const Places& places) {
    auto& log = installation_log();
    log.info("Extracting server files to: {}", destination);
    const fs::path target(destination);

    // When the executable's folder is unknown, both sources beside it are passed over and only the
    // fixed location is tried.
    if (places.exe_dir) {
        fs::path bundle = *places.exe_dir / "resources" / "server";
        if (present(bundle)) {
            log.info("Found bundled server files: {}",
                     records::debug_quote(platform::path_text(bundle)));
            if (auto copied = copy_dir_recursive(bundle, target); !copied)
                return copied;
            log.info("Server files extracted from bundled resources successfully");
            return {};
        }
    }

    const std::string fixed = places.default_base + "/Velto";
    if (present(fixed)) {
        log.info("Copying from original location: {}", fixed);
        if (auto copied = copy_top_files(fixed, target, "Copying file"); !copied)
            return copied;
        log.info("Server files copied from original location successfully");
        return {};
    }

    if (places.exe_dir) {
        fs::path local = *places.exe_dir / "server";
        if (present(local)) {
            log.info("Copying from local server directory: {}",
                     records::debug_quote(platform::path_text(local)));
            if (auto copied = copy_top_files(local, target, "Copying local file"); !copied) {
                return copied;
            }
            log.info("Server files copied from local directory successfully");
            return {};
        }
    }
    return fail(std::string(no_server_files));
}

}  // namespace velto::installation
