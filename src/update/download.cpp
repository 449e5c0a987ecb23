#include "update/download.hpp"

#include "platform/http.hpp"
#include "platform/log.hpp"
#include "update/commands/check.hpp"
#include "update/files.hpp"
#include "update/validation.hpp"

namespace velto::update {

Result<std::filesystem::path> download_file(std::string_view url,
                                            std::filesystem::path destination,
                                            std::uint64_t max_bytes) {
    auto& log = velto::log("Velto::update");
    if (auto valid = validate_update_url(url); !valid) return std::move(valid).error();
    auto folder = update_temp_dir();
    if (!folder) return std::move(folder).error();
    if (auto valid = validate_path_in_dir(destination, *folder); !valid)
        return std::move(valid).error();
    log.info("Starting download from: {}", url);
    log.info("Destination: {}", quoted_path(destination));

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
    auto body = response.value().read_all();
    if (!body) {
        log.error("Failed to read response bytes: {}", body.error().message);
        return fail("Failed to read response: " + body.error().message);
    }
    log.info("Downloaded {} bytes", body.value().size());
    if (auto written = write_new_file(destination, body.value(), 0600); !written) {
        log.error("Failed to write file to {}: {}", quoted_path(destination),
                  written.error().message);
        return fail("Failed to write file: " + written.error().message);
    }
    log.info("Successfully downloaded file to: {}", quoted_path(destination));
    return destination;
}

}  // namespace velto::update
