/*
 * Checks the three kinds of outside value an update depends on: its address, its version text and
 * the place a file is to be written. The checks are independent and share no state; each stops at
 * its first failed rule and returns that rule's error text. The address and version checks work on
 * text alone, while the path check asks the file system to resolve both paths and then compares
 * them component by component.
 */
#include "update/validation.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "platform/url.hpp"
#include "records/char_class.hpp"
#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::update {
namespace fs = std::filesystem;

Result<void> validate_update_url(std::string_view url) {
    auto parsed = platform::parse_url(url);
    if (!parsed)
        return fail("Invalid URL format: " + parsed.error().message);
    if (parsed->scheme != "https")
        return fail("Only HTTPS URLs are allowed");
    if (!parsed->host || parsed->host->empty())
        return fail("URL must have a host");
    const std::string& host = *parsed->host;
    // Every suffix starts with a dot, so a whole label must stand before the domain:
    // "acct.blob.core.windows.net" passes, while the bare "blob.core.windows.net" is one character
    // too short and "xblob.core.windows.net" does not end with the dot form.
    for (auto suffix : allowed_host_suffixes)
        if (host.size() >= suffix.size() && std::string_view(host).ends_with(suffix))
            return {};
    return fail("URL host '" + host + "' is not from an allowed Azure Blob Storage domain");
}

Result<void> validate_version(std::string_view version) {
    for (std::size_t at = 0; at < version.size();) {
        // A position that decodes to no code point is refused like a forbidden character. The loop
        // moves on by the decoded length, so it relies on that length never being zero.
        const auto c = records::code_point_at(version, at);
        at += c.length;
        const bool allowed = c.value && (*c.value == '.' || *c.value == '-' || *c.value == '+' ||
                                         records::is_unicode_alphanumeric(*c.value));
        if (!allowed)
            return fail("Version contains invalid characters");
    }
    const auto parts = records::split(version, '.');
    if (parts.size() < 2)
        return fail("Version must follow semantic versioning (e.g., 1.0.0)");
    // In "1.2.3-rc.1" the parts are "1", "2", "3-rc" and "1": the third is cut to "3" and the
    // fourth is not looked at. Cutting at "-" and then at "+" handles either order, so "3+build-7"
    // becomes "3+build" and then "3".
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        std::string_view numeric = parts[i].substr(0, parts[i].find('-'));
        numeric = numeric.substr(0, numeric.find('+'));
        for (char c : numeric)
            if (c < '0' || c > '9')
                return fail("Version part '" + std::string(parts[i]) +
                            "' contains non-numeric characters");
    }
    return {};
}

namespace {

Result<fs::path> canonical_form(const fs::path& path) {
    // An empty path names nothing; realpath would fail the same way.
    if (path.empty())
        return platform::os_error(ENOENT);
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free and not delete. It resolves symbolic links and "..", and fails unless the path exists.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return platform::os_error(errno);
    return fs::path(resolved.get());
}

// The last component and what stands before it, as the path's text gives them: trailing
// separators and "." components carry no name.
struct Split {
    std::string parent;
    std::string name;
};

// Loops because removing one kind of ending can expose the other: "a/b/./" becomes "a/b/.", then
// "a/b", which splits into "a" and "b".
Result<Split> split_last(std::string text) {
    for (;;) {
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        if (text.size() >= 2 && text.ends_with("/.")) {
            text.resize(text.size() - 2);
            if (text.empty())
                text = "/";
            continue;
        }
        break;
    }
    if (text.empty() || text == "/" || text == ".")
        return fail("Path has no parent directory");
    auto slash = text.rfind('/');
    Split split;
    split.name = slash == std::string::npos ? text : text.substr(slash + 1);
    if (slash == std::string::npos) {
        // A bare name gets an empty parent, which canonical_form refuses with ENOENT.
        split.parent.clear();
    } else {
        split.parent = text.substr(0, slash);
        // Doubled separators leave a tail on the parent: "a//b" gives "a/" and then "a". For "/b"
        // nothing is left, and the root is put back below.
        while (split.parent.size() > 1 && split.parent.back() == '/')
            split.parent.pop_back();
        if (split.parent.empty())
            split.parent = "/";
    }
    // The name is later appended to an already resolved parent, where ".." would stay unresolved
    // and defeat the component comparison.
    if (split.name == "..")
        return fail("Path has no filename");
    return split;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and the root gives an empty list.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    std::string_view rest = path.native();
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        if (!part.empty())
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return parts;
}

}  // namespace

Result<void> validate_path_in_dir(const fs::path& target, const fs::path& base) {
    fs::path canonical_target;
    if (auto whole = canonical_form(target)) {
        canonical_target = std::move(*whole);
    } else {
        // A file about to be created has no canonical form yet, so its folder is resolved instead
        // and must exist.
        auto split = split_last(target.native());
        if (!split)
            return fail("Invalid path: " + split.error().message);
        auto parent = canonical_form(split->parent);
        if (!parent)
            return fail("Invalid path: Failed to canonicalize parent path: " +
                        parent.error().message);
        canonical_target = *parent / split->name;
    }
    auto canonical_base = canonical_form(base);
    if (!canonical_base)
        return fail("Failed to canonicalize base directory: " + canonical_base.error().message);
    const auto inside = components(canonical_target);
    const auto outer = components(*canonical_base);
    // The size test must come first, since std::equal would otherwise read past the end of a
    // shorter target. Comparing components keeps "/srv/upper/a" out of "/srv/up", which a text
    // prefix would let in; the base itself counts as inside.
    const bool contained =
        outer.size() <= inside.size() && std::equal(outer.begin(), outer.end(), inside.begin());
    if (!contained)
        return fail("Path '" + platform::path_text(canonical_target) +
                    "' is outside allowed directory '" + platform::path_text(*canonical_base) +
                    "'");
    return {};
}

}  // namespace velto::update
