/*
 * Decides whether a downloaded package may be installed. It compares the open file's length with
 * the release, writes the pinned certificate to a file, has an external checker read the package
 * as its standard input, and finally confirms that the path still names the file that was checked.
 * Before that run the checker is asked for its help text to learn whether it takes one option, and
 * the answer is kept in a mutex-guarded list for the whole process. Both runs draw on a single
 * deadline, so time spent on the question shortens the verification.
 */
#include "update/verify.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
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

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What one checker program offers, learnt once per process: the program file by its path and
// identity, so a checker replaced by an upgrade is asked again.
struct CheckerFile {
    // The name as configured, not the path found for it; the fields below identify the file
    // itself.
    std::string program;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const CheckerFile&) const = default;
};

// A name without a slash is looked up on PATH, any other is used as it stands. stat follows
// symbolic links, so the identity is that of the final file and changes when a link is pointed
// elsewhere. Without a result the checker is still asked, but its answer is not remembered.
std::optional<CheckerFile> checker_file(const std::string& program) {
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        const char* search = std::getenv("PATH");
        auto found = platform::find_on_path(program, search ? search : "");
        if (!found)
            return std::nullopt;
        path = *found;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return CheckerFile{
        .program = program,
        .device = info.st_dev,
        .inode = info.st_ino,
        .size = info.st_size,
        .modified_ns = std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Guards g_offers and is released while the checker runs, so a slow checker does not block other
// threads. Two threads may therefore both ask and add equal entries, which does no harm because
// the lookup takes the first match.
std::mutex g_offers_mutex;
std::vector<std::pair<CheckerFile, bool>> g_offers;

// "no" lets the verification go on without the option, while "unfinished" ends it, because the
// time limit was used up by the question.
enum class Offer { yes, no, unfinished };

// Newer checkers (2.9) fetch the revocation lists that a certificate names unless told not to;
// Debian 12's own 2.5 fetches none and refuses the option. The question takes its time from
// the check's one limit: a checker that hangs at it ends the check.
Offer offers_ignore_crl(const SignatureCheck& check, std::chrono::milliseconds left) {
    const auto file = checker_file(check.program);
    if (file) {
        std::lock_guard lock(g_offers_mutex);
        for (const auto& [known, offers] : g_offers)
            if (known == *file)
                return offers ? Offer::yes : Offer::no;
    }
    auto help = platform::Process::start(platform::ProcessOptions{.program = check.program,
                                                                  .args = {"--help"},
                                                                  .pipe_stdin = false,
                                                                  .own_process_group = true});
    if (!help)
        return Offer::no;  // the verification's own start reports why
    auto output = help->collect_output(left);
    // The outer result tells whether output could be collected, the inner one whether the checker
    // finished in time. Neither failure is stored, so the next check asks again.
    if (!output)
        return Offer::no;
    if (!*output)
        return Offer::unfinished;
    // Both streams are searched, as programs differ in where they print their help; the exit
    // status plays no part.
    const bool offers = ((*output)->out + (*output)->err).find("-ignore-crl") != std::string::npos;
    if (file) {
        std::lock_guard lock(g_offers_mutex);
        g_offers.emplace_back(*file, offers);
    }
    return offers ? Offer::yes : Offer::no;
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
    // The descriptor is examined rather than the path, so the length and identity belong to the
    // file the checker will read. `info` is kept for the comparison at the end.
    if (!package.file || ::fstat(package.file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return verification_failed("the package is missing");
    if (static_cast<std::uint64_t>(info.st_size) != size) {
        log.error("Package length {} differs from the release's size {}", info.st_size, size);
        return verification_failed("the package is " + std::to_string(info.st_size) +
                                   " bytes long, the release names " + std::to_string(size));
    }
    // Without a certificate there is nothing to chain to, so the package is refused rather than
    // accepted unchecked.
    if (check.certificate.empty())
        return verification_failed("no publisher certificate is built in");
    const auto pinned = join_file(folder, "velto-update-publisher.pem");
    if (auto written = write_new_file(pinned, check.certificate, 0600); !written)
        return verification_failed("cannot write the publisher certificate: " +
                                   written.error().message);

    // The checker reads the very file that was written, from its start, as its standard input.
    if (::lseek(package.file.get(), 0, SEEK_SET) != 0)
        return verification_failed("the package cannot be read");
    // One limit for the whole check, the question about the option included.
    const auto deadline = std::chrono::steady_clock::now() + check.limit;
    // Computed anew at each call and held at zero once the deadline has passed: with a limit of
    // 120000 ms and 300 ms spent on the question, the verification gets 119700 ms. The steady
    // clock keeps changes of the system time from stretching or cutting the limit.
    auto left = [&deadline] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()));
    };
    auto unfinished = [&](std::string_view why) {
        log.error("Signature check of {} did not finish within {} ms: {}",
                  quoted_path(package.path), check.limit.count(), why);
        return verification_failed("the signature check did not finish");
    };
    std::vector<std::string> args = {"verify", "-in", "/dev/stdin", "-CAfile", pinned.native()};
    // Must run before the checker starts, since its answer decides the last argument.
    const Offer offer = offers_ignore_crl(check, left());
    if (offer == Offer::unfinished)
        return unfinished("the checker did not answer --help and was ended");
    if (offer == Offer::yes)
        args.emplace_back("-ignore-crl");
    auto checker = platform::Process::start(platform::ProcessOptions{
        .program = check.program,
        .args = std::move(args),
        .stdin_fd = package.file.get(),
        .own_process_group = true,
    });
    if (!checker) {
        log.error("Cannot start the signature checker {}: {}", check.program,
                  checker.error().message);
        return verification_failed("the signature checker cannot be started");
    }
    auto output = checker->collect_output(left());
    // A collection error carries its own message, whereas an empty inner result means time ran
    // out. Both refuse the package.
    if (!output || !*output)
        return unfinished(output ? "the checker was ended" : output.error().message);
    const auto& result = **output;
    // The exit status alone decides; the checker's output goes to the log and is not interpreted.
    if (!result.status.success()) {
        log.error("Signature check of {} failed ({}): {}{}", quoted_path(package.path),
                  result.status.debug_text(), result.out, result.err);
        return verification_failed("its signature is missing, broken or not the publisher's");
    }
    // The installer opens the package by its path: that must still be the file just checked.
    struct stat named {};
    // lstat does not follow a symbolic link, so a link put at the path fails the regular-file test
    // even if it leads to the right file. The caller's descriptor stays open throughout, so the
    // inode number cannot have been reused for another file.
    if (::lstat(package.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        !same_file(named, info))
        return verification_failed("the package was replaced after its download");
    log.info("Package signature verified: {}", quoted_path(package.path));
    return {};
}

}  // namespace velto::update
