#include "update/verify.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"

namespace velto::update {
namespace {

constexpr std::string_view k_prefix = "Update package verification failed: ";

Error verification_failed(std::string_view reason) {
    return fail(std::string(k_prefix) + std::string(reason));
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Newer checkers (2.9) fetch the revocation lists that a certificate names unless told not to;
// Debian 12's own 2.5 fetches none and refuses the option.
bool offers_ignore_crl(const SignatureCheck& check) {
    auto help = platform::Process::start(platform::ProcessOptions{.program = check.program,
                                                                  .args = {"--help"},
                                                                  .pipe_stdin = false,
                                                                  .own_process_group = true});
    if (!help)
        return false;
    auto output = help->collect_output(check.limit);
    return output && *output &&
           ((*output)->out + (*output)->err).find("-ignore-crl") != std::string::npos;
}

}  // namespace

SignatureCheck default_signature_check() {
    return SignatureCheck{.program = std::string(build::osslsigncode),
                          .certificate = std::string(publisher_certificate()),
                          .limit = std::chrono::minutes(2)};
}

Result<void> verify_package(const PackageFile& package, std::uint64_t size,
                            const std::filesystem::path& folder, const SignatureCheck& check) {
    auto& log = velto::log("Velto::update");
    struct stat info {};
    if (!package.file.is_open() || ::fstat(package.file.fd(), &info) != 0 || !S_ISREG(info.st_mode))
        return verification_failed("the package is missing");
    if (static_cast<std::uint64_t>(info.st_size) != size) {
        log.error("Package length {} differs from the release's size {}", info.st_size, size);
        return verification_failed("the package is " + std::to_string(info.st_size) +
                                   " bytes long, the release names " + std::to_string(size));
    }
    if (check.certificate.empty())
        return verification_failed("no publisher certificate is built in");
    const auto pinned = join_file(folder, "velto-update-publisher.pem");
    if (auto written = write_new_file(pinned, check.certificate, 0600); !written)
        return verification_failed("cannot write the publisher certificate: " +
                                   written.error().message);

    // The checker reads the very file that was written, from its start, as its standard input.
    if (::lseek(package.file.fd(), 0, SEEK_SET) != 0)
        return verification_failed("the package cannot be read");
    std::vector<std::string> args = {"verify", "-in", "/dev/stdin", "-CAfile", pinned.native()};
    if (offers_ignore_crl(check))
        args.emplace_back("-ignore-crl");
    auto checker = platform::Process::start(platform::ProcessOptions{
        .program = check.program,
        .args = std::move(args),
        .stdin_fd = package.file.fd(),
        .own_process_group = true,
    });
    if (!checker) {
        log.error("Cannot start the signature checker {}: {}", check.program,
                  checker.error().message);
        return verification_failed("the signature checker cannot be started");
    }
    auto output = checker->collect_output(check.limit);
    if (!output || !*output) {
        log.error("Signature check of {} did not finish within {} ms: {}",
                  quoted_path(package.path), check.limit.count(),
                  output ? "the checker was ended" : output.error().message);
        return verification_failed("the signature check did not finish");
    }
    const auto& result = **output;
    if (!result.status.success()) {
        log.error("Signature check of {} failed ({}): {}{}", quoted_path(package.path),
                  result.status.debug_text(), result.out, result.err);
        return verification_failed("its signature is missing, broken or not the publisher's");
    }
    // The installer opens the package by its path: that must still be the file just checked.
    struct stat named {};
    if (::lstat(package.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        !same_file(named, info))
        return verification_failed("the package was replaced after its download");
    log.info("Package signature verified: {}", quoted_path(package.path));
    return {};
}

}  // namespace velto::update
