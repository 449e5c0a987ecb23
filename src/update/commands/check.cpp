/*
 * Finds out whether a newer release is available. check_for_updates picks and validates the
 * manifest address, fetches it and turns HTTP failures into messages; evaluate_manifest then
 * parses the body, validates its fields and compares versions. The comparison follows SemVer
 * precedence: numeric core first, then pre-release identifiers, with build metadata ignored.
 * Success with an empty optional means there is no update, while failures carry a message.
 */
#include "update/commands/check.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"
#include "update/log.hpp"
#include "update/requests.hpp"
#include "update/validation.hpp"

namespace velto::update {
namespace {

// Digits only, at most 4294967295. (A "+" never reaches here: it opens the build metadata.)
std::optional<std::uint32_t> read_piece(std::string_view piece) {
    if (piece.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit also keeps the 64-bit sum from overflowing, however long the
        // input: value never exceeds 4294967295 before the next multiplication. "4294967296" is
        // refused at its last digit.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// A piece that read_piece refuses is left out, not counted as zero, so the parts after it move up:
// "1.x.3" gives {1, 3}.
std::vector<std::uint32_t> core_parts(std::string_view core) {
    std::vector<std::uint32_t> parts;
    for (auto piece : records::split(core, '.'))
        if (auto value = read_piece(piece))
            parts.push_back(*value);
    return parts;
}

// pre is a view into the text given to precedence, so that text must outlive this object.
struct Precedence {
    std::vector<std::uint32_t> core;
    std::optional<std::string_view> pre;  // after the first "-" of the part before any "+"
};

Precedence precedence(std::string_view version) {
    // The metadata has to go before the search for "-", or "1.2.0+build-7" would look like a
    // pre-release. "1.3.0-rc.1+5" yields core {1, 3, 0} and pre "rc.1". Without a "+", find
    // returns npos and the whole text is kept.
    version = version.substr(0, version.find('+'));
    Precedence out;
    auto dash = version.find('-');
    out.core = core_parts(version.substr(0, dash));
    if (dash != std::string_view::npos)
        out.pre = version.substr(dash + 1);
    return out;
}

// An empty identifier is not numeric; without the first test all_of would accept it.
bool numeric(std::string_view id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// <0, 0, >0 as SemVer orders two pre-release identifiers.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool an = numeric(a), bn = numeric(b);
    if (an && bn) {
        // Numbers are compared as text, so identifiers of any length work without overflow.
        // Leading zeros go first, but one digit stays so that "0" does not become empty.
        while (a.size() > 1 && a.front() == '0')
            a.remove_prefix(1);
        while (b.size() > 1 && b.front() == '0')
            b.remove_prefix(1);
        // Without leading zeros the longer number is the larger, so "9" sorts before "10", which a
        // plain text comparison would reverse. At equal length, text order is numeric order.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (an != bn)
        return an ? -1 : 1;  // numeric identifiers sort first
    return a.compare(b);
}

std::string http_failure(const platform::TransportError& error) {
    return error.message;
}

}  // namespace

// The host is fixed at build time; the result still passes through validate_update_url in
// check_for_updates.
std::string default_manifest_url() {
    return "https://" + std::string(build::update_manifest_host) + "/releases/manifest.json";
}

// Strictly newer: equal versions give false, as do versions that differ only in build metadata.
bool is_newer_version(std::string_view candidate, std::string_view running) {
    const auto a = precedence(candidate);
    const auto b = precedence(running);
    const std::size_t n = std::max(a.core.size(), b.core.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter core is padded with zeros, so "1.2" equals "1.2.0" and "1.2.1" is newer than
        // "1.2".
        const std::uint32_t x = i < a.core.size() ? a.core[i] : 0;
        const std::uint32_t y = i < b.core.size() ? b.core[i] : 0;
        if (x != y)
            return x > y;
    }
    // With equal cores, "1.3.0" is newer than "1.3.0-rc.1" but not the reverse, and two plain
    // releases are equal, so the answer is false.
    if (!a.pre || !b.pre)
        return !a.pre && b.pre;  // a release outranks its pre-releases
    const auto left = records::split(*a.pre, '.');
    const auto right = records::split(*b.pre, '.');
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (int order = compare_identifier(left[i], right[i]); order != 0)
            return order > 0;
    // All shared identifiers are equal here, so the longer list wins: "rc.1.1" is newer than
    // "rc.1", while identical lists give false.
    return left.size() > right.size();
}

// Reads the body out of the response, which is why the response is not const. The caller must have
// checked the HTTP status already, as nothing here looks at it.
Result<std::optional<records::UpdateInfo>> evaluate_manifest(platform::HttpResponse& response,
                                                             std::string_view running_version) {
    auto& log = commands_log();
    std::optional<records::UpdateManifest> manifest;
    // Filled in by the two failing branches, so a body that cannot be read and one that cannot be
    // decoded end in the same message with different reasons.
    std::string reason;
    if (auto body = response.read_all(); !body) {
        reason = http_failure(body.error());
    } else if (auto read = records::from_text<records::UpdateManifest>(body.value()); !read) {
        reason = "error decoding response body: " + read.error().message;
    } else {
        manifest = std::move(read).value();
    }
    if (!manifest) {
        log.error("Failed to parse manifest JSON: {}", reason);
        return fail("Failed to parse manifest: " + reason +
                    ". The response may not be valid JSON. Check if the blob exists and has "
                    "correct content.");
    }
    if (auto valid = validate_version(manifest->version); !valid) {
        std::string text = "Invalid version in manifest: " + valid.error().message;
        log.error("{}", text);
        return fail(text);
    }
    // Checked before the versions are compared, so a manifest with a bad address is an error even
    // when it offers nothing newer.
    if (auto valid = validate_update_url(manifest->msi_url); !valid) {
        std::string text = "Invalid MSI URL in manifest: " + valid.error().message;
        log.error("{}", text);
        return fail(text);
    }
    log.info("Manifest fetched successfully: version={}", manifest->version);
    const std::string running(running_version);
    log.info("Current app version: {}, Manifest version: {}", running, manifest->version);
    if (!is_newer_version(manifest->version, running)) {
        log.info("No update available (current: {}, manifest: {})", running, manifest->version);
        return std::optional<records::UpdateInfo>();
    }
    log.info("Update available! {} -> {}", running, manifest->version);
    // The fields are moved out of the manifest, so it must not be used after this; the log line
    // above is the last to need its version.
    return std::optional<records::UpdateInfo>(records::UpdateInfo{
        .version = std::move(manifest->version),
        .current_version = running,
        .release_date = std::move(manifest->release_date),
        .notes = std::move(manifest->notes),
        .msi_url = std::move(manifest->msi_url),
        .size = manifest->size,
    });
}

Result<std::optional<records::UpdateInfo>> check_for_updates(std::string_view running_version) {
    auto& log = commands_log();
    log.info("check_for_updates command called");
    std::string url;
    const char* set = std::getenv("VELTO_UPDATE_URL");
    // A value that is not valid UTF-8 is treated like an unset variable and the default is used.
    if (set && records::is_valid_utf8(set)) {
        // Copied at once, because the pointer from getenv may become invalid when the environment
        // is changed later.
        url = set;
    } else {
        log.warn("VELTO_UPDATE_URL not set, using default (not recommended for production)");
        url = default_manifest_url();
    }
    // Applies to the configured and the default address alike, before any request is sent.
    if (auto valid = validate_update_url(url); !valid) {
        log.error("Invalid manifest URL: {}", valid.error().message);
        return fail("Invalid manifest URL: " + valid.error().message);
    }
    log.info("Fetching manifest from: {}", url);
    platform::HttpClient client(update_http_options(max_manifest_bytes));
    auto response = client.send(platform::HttpRequest{.url = url});
    if (!response) {
        log.error("Failed to fetch manifest: {}", http_failure(response.error()));
        return fail("Failed to fetch manifest: " + http_failure(response.error()));
    }
    const int status = response.value().status();
    // Anything outside 200 to 299 is a failure, so a redirect status that arrives here is reported
    // as an error, not parsed as a manifest.
    if (status < 200 || status > 299) {
        // An error page is shown only as far as the cap lets it be read.
        auto text = response.value().read_all();
        // If the error page cannot be read, a fixed text takes its place, so the status is still
        // reported. Invalid bytes are converted to valid UTF-8 for the log and the message.
        std::string body =
            text ? records::utf8_lossy(text.value()) : "Unable to read error response";
        const std::string shown = platform::status_text(status);
        log.error("Manifest request failed with status {}: {}", shown, body);
        // This answer leaves out the server's body, which the log line above has already recorded.
        if (status == 403)
            return fail(
                "Access denied (403) to manifest URL. The Azure Blob Storage container may not "
                "be configured for public access. Please ensure the 'releases' container has "
                "'Blob (anonymous read access)' enabled in Azure Portal.");
        return fail("Failed to fetch manifest: HTTP " + shown + " - " + body);
    }
    return evaluate_manifest(response.value(), running_version);
}

}  // namespace velto::update
