#include "update/verify.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "platform/log.hpp"
#include "update/files.hpp"

namespace velto::update {
namespace {

constexpr std::string_view k_prefix = "Update package verification failed: ";

// Drains a pipe to its end.
std::string read_all(platform::Pipe& pipe) {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        auto n = pipe.read_some(chunk);
        if (!n || *n == 0) return text;
        text.append(chunk.data(), *n);
    }
}

}  // namespace

Result<void> verify_package(const std::filesystem::path& package, std::uint64_t size,
                            const std::filesystem::path& temp) {
    auto& log = velto::log("Velto::update");
    struct stat info {};
    if (::lstat(package.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(std::string(k_prefix) + "the package is missing");
    if (static_cast<std::uint64_t>(info.st_size) != size) {
        log.error("Package length {} differs from the release's size {}", info.st_size, size);
        return fail(std::string(k_prefix) + "the package is " + std::to_string(info.st_size) +
                    " bytes long, the release names " + std::to_string(size));
    }
    if (publisher_certificate().empty())
        return fail(std::string(k_prefix) + "no publisher certificate is built in");
    const auto pinned = join_file(temp, "velto-update-publisher.pem");
    if (auto written = write_new_file(pinned, publisher_certificate(), 0600); !written)
        return fail(std::string(k_prefix) + "cannot write the publisher certificate: " +
                    written.error().message);

    auto checker = platform::Process::start(platform::ProcessOptions{
        .program = VELTO_OSSLSIGNCODE,
        .args = {"verify", "-in", package.native(), "-CAfile", pinned.native()},
        .pipe_stdin = false,
    });
    if (!checker) {
        log.error("Cannot start the signature checker {}: {}", VELTO_OSSLSIGNCODE,
                  checker.error().message);
        return fail(std::string(k_prefix) + "the signature checker cannot be started");
    }
    auto out = checker->take_stdout();
    auto err = checker->take_stderr();
    std::string report = out ? read_all(*out) : std::string();
    if (err) report += read_all(*err);
    auto status = checker->wait_for(std::chrono::minutes(2));
    if (!status || !*status) {
        checker->kill_and_reap();
        return fail(std::string(k_prefix) + "the signature check did not finish");
    }
    if (!(*status)->success()) {
        log.error("Signature check of {} failed ({}): {}", quoted_path(package),
                  (*status)->debug_text(), report);
        return fail(std::string(k_prefix) +
                    "its signature is missing, broken or not the publisher's");
    }
    log.info("Package signature verified: {}", quoted_path(package));
    return {};
}

}  // namespace velto::update
