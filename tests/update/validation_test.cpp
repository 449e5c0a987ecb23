// The update source rules: addresses, versions and the place of a file in a folder.
#include "update/validation.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velto::update {
namespace {

namespace fs = std::filesystem;

// Each validator is run over a table of inputs, and its answer is compared as exact text.
// outcome() folds a result into "ok" or its error message, so one expected string covers both
// acceptance and refusal, and rewording an error breaks rows here. The URL and version tables work
// on strings alone, while the path table needs the fixture's temporary tree of folders and
// symbolic links, built before the test body and removed after it.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : result.error().message;
}

// Starts with the quote that closes the host name opened in host_refused().
constexpr std::string_view k_host_refused = "' is not from an allowed Azure Blob Storage domain";
std::string host_refused(std::string_view host) {
    return "URL host '" + std::string(host) + std::string(k_host_refused);
}

struct UrlCase {
    std::string input;
    std::string expected;
};

TEST(UpdateUrl, FollowsTheSourceRules) {
    // Prefix of refusals that come from parsing; the scheme and host refusals carry no such
    // prefix.
    const std::string bad = "Invalid URL format: ";
    const UrlCase cases[] = {
        {"", bad + "relative URL without a base"},
        {"acct.blob.core.windows.net/releases/manifest.json", bad + "relative URL without a base"},
        {"1https://acct.blob.core.windows.net/", bad + "relative URL without a base"},
        {"https://", bad + "empty host"},
        {"https://:443/x", bad + "empty host"},
        {"https://user@/x", bad + "empty host"},
        {"https://acct.blob.core.windows.net/releases/a.msi?sv=1&sig=x#part", "ok"},
        {"https://user:pw@acct.blob.core.windows.net:8443/x", "ok"},
        {"HTTPS://ACCT.Blob.Core.Windows.NET/x", "ok"},
        {"  https://acct.blob.core.windows.net/x \x01", "ok"},
        {"ht\ttps://acct.blob.\ncore.windows.net/x", "ok"},
        {"https:acct.blob.core.windows.net/x", "ok"},
        {"https:\\\\acct.blob.core.windows.net\\x", "ok"},
        {"https://acct.blob.core.usgovcloudapi.net/x", "ok"},
        {"https://acct.blob.core.chinacloudapi.cn/x", "ok"},
        {"https://%61cct.blob.core.windows.net/", "ok"},
        {"http://acct.blob.core.windows.net/x", "Only HTTPS URLs are allowed"},
        {"ftp://acct.blob.core.windows.net/x", "Only HTTPS URLs are allowed"},
        {"file:///C:/x.msi", "Only HTTPS URLs are allowed"},
        {"velto:acct.blob.core.windows.net", "Only HTTPS URLs are allowed"},
        {"https://acct.blob.core.windows.net:99999/x", bad + "invalid port number"},
        {"https://acct.blob.core.windows.net:12a/x", bad + "invalid port number"},
        {"https://acct.blob.core.windows.net:65535/x", "ok"},
        {"https://blob.core.windows.net/x", host_refused("blob.core.windows.net")},
        {"https://acctblob.core.windows.net/x", host_refused("acctblob.core.windows.net")},
        {"https://acct.blob.core.windows.net./x", host_refused("acct.blob.core.windows.net.")},
        {"https://acct.blob.core.windows.net.evil.example/x",
         host_refused("acct.blob.core.windows.net.evil.example")},
        {"https://10.0.0.1/x", host_refused("10.0.0.1")},
        {"https://0x7f.1/x", host_refused("127.0.0.1")},
        {"https://[::1]/x", host_refused("[::1]")},
        {"https://[2001:DB8:0:0:1:0:0:1]:443/", host_refused("[2001:db8::1:0:0:1]")},
        {"https://[::ffff:1.2.3.4]/", host_refused("[::ffff:102:304]")},
        {"https://acct.blob.core.windows.net@evil.example/x", host_refused("evil.example")},
        {"https://acct.blob.core.windows.net:pw@evil.example/x", host_refused("evil.example")},
        // "\" ends the authority of an https URL: the host is the part before it.
        {"https://acct.blob.core.windows.net\\@evil.example/x", "ok"},
        {"https://evil.example\\@acct.blob.core.windows.net/x", host_refused("evil.example")},
        {"https://acct.blob.core.windows.net%5C@evil.example/x", host_refused("evil.example")},
        {"https://1.2.3.256/", bad + "invalid IPv4 address"},
        {"https://1.2.3.4.5/", bad + "invalid IPv4 address"},
        {"https://[::1/", bad + "invalid IPv6 address"},
        {"https://[1::2::3]/", bad + "invalid IPv6 address"},
        {"https://exa mple.blob.core.windows.net/", bad + "invalid international domain name"},
        {"https://a%00b.blob.core.windows.net/", bad + "invalid international domain name"},
        {"https://a<b.blob.core.windows.net/", bad + "invalid international domain name"},
        {"https://a\u200Db.blob.core.windows.net/", bad + "invalid international domain name"},
        {"https://xn--ls8h-.blob.core.windows.net/", bad + "invalid international domain name"},
        {"velto://a b/", bad + "invalid domain character"},
        // Internationalised names reach their ASCII form before the suffix test.
        {"https://B\u00DCCHER.blob.core.windows.net/", "ok"},
        {"https://acct\uFF0Eblob\uFF0Ecore\uFF0Ewindows\uFF0Enet/", "ok"},
        {"https://b\u00FCcher.example/", host_refused("xn--bcher-kva.example")},
        {"https://acct.blob.core.windows.net\u3002evil.example/",
         host_refused("acct.blob.core.windows.net.evil.example")},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the input is printed
    // because rows have no names.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(validate_update_url(c.input)), c.expected) << "input: " << c.input;
}

struct VersionCase {
    std::string input;
    std::string expected;
};

TEST(UpdateVersion, FollowsTheVersionRule) {
    // Expected when the text has no dot, as in "10" or the empty string. Two parts are enough, so
    // "2.5" passes.
    const std::string semver = "Version must follow semantic versioning (e.g., 1.0.0)";
    const std::string chars = "Version contains invalid characters";
    // Only the offending part is quoted, not the whole version: "1.2a.3" reports '2a'.
    auto part = [](std::string_view p) {
        return "Version part '" + std::string(p) + "' contains non-numeric characters";
    };
    // The character check goes before the part check: "1.x.y!" has a non-numeric part too, yet
    // reports invalid characters. Letters are refused in the second part ("1.2a.3") but accepted
    // in the fourth ("1.2.3.x") and after a hyphen ("1.0-rc1.5"). Empty parts pass, so "." is
    // accepted.
    const VersionCase cases[] = {
        {"1.0.0", "ok"},
        {"2.5", "ok"},
        {"1.2.3.4.5", "ok"},
        {"1.0.0-beta.2", "ok"},
        {"1.0.0+build.7", "ok"},
        {"1.0.0-rc.1+x", "ok"},
        {"1.0-rc1.5", "ok"},
        {"1.2.3.x", "ok"},
        {"1..0", "ok"},
        {".", "ok"},
        {"1.0.0.", "ok"},
        {"1.-2.3", "ok"},
        {"1.0.0-\u03B2", "ok"},
        {"10", semver},
        {"", semver},
        {"V1.0.0", part("V1")},
        {"1.2a.3", part("2a")},
        {"\u0661.\u0662.\u0663", part("\u0661")},
        {"1.0.0 ", chars},
        {"1_0.0", chars},
        {"1.0/0", chars},
        {"1.x.y!", chars},
        {"1.0.\xFF", chars},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(validate_version(c.input)), c.expected) << "input: " << c.input;
}

class PathInFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
        std::string pattern = (fs::temp_directory_path() / "velto-path-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Expected messages are built from root, and the validator reports resolved paths; without
        // this, a temporary folder reached through a link would make them differ.
        root = fs::canonical(pattern);
        base = root / "T";
        fs::create_directories(base / "sub");
        // Its name begins with the allowed folder's name, so a plain string-prefix comparison
        // would wrongly take T2/x.msi as inside T.
        fs::create_directories(root / "T2");
        fs::create_directories(root / "other");
        std::ofstream(base / "present.msi") << "x";
        std::ofstream(root / "other" / "secret") << "x";
        // These two links lie inside T but lead out of it, one as the target itself and one as its
        // parent folder.
        fs::create_symlink(root / "other" / "secret", base / "link-out");
        fs::create_directory_symlink(root / "other", base / "dir-out");
        // A second name for T, which matches only if the allowed folder is resolved as well.
        fs::create_directory_symlink(base, root / "base-link");
    }
    // remove_all deletes links without following them.
    void TearDown() override { fs::remove_all(root); }

    // Takes the resolved target: for base/link-out the message names other/secret, where the link
    // leads.
    std::string outside(const fs::path& target) const {
        return "Path '" + target.string() + "' is outside allowed directory '" + base.string() +
               "'";
    }

    fs::path root, base;
};

TEST_F(PathInFolder, AcceptsOnlyWhatLiesInside) {
    // The file itself may be missing, but its parent folder must exist; error 2 is ENOENT.
    const std::string no_parent =
        "Invalid path: Failed to canonicalize parent path: No such file or directory (os error 2)";
    // The last row has both a missing parent and a missing allowed folder and expects the parent's
    // error, which fixes the order of the two lookups. A ".." in the middle is resolved, while one
    // at the end leaves no file name and is refused.
    const struct {
        fs::path target;
        fs::path folder;
        std::string expected;
    } cases[] = {
        {base / "present.msi", base, "ok"},
        {base / "missing.msi", base, "ok"},
        {base, base, "ok"},
        {base / "sub" / ".." / "missing.msi", base, "ok"},
        {base / "missing.msi", base.string() + "/", "ok"},
        {base / "missing.msi", root / "base-link", "ok"},
        {root / "T2" / "x.msi", base, outside(root / "T2" / "x.msi")},
        {base / ".." / "other" / "x.msi", base, outside(root / "other" / "x.msi")},
        {base / ".." / "T" / "x.msi", base, "ok"},
        {base / "link-out", base, outside(root / "other" / "secret")},
        {base / "dir-out" / "new.msi", base, outside(root / "other" / "new.msi")},
        {base / "nowhere" / "x.msi", base, no_parent},
        {"velto-no-such-file-4f1c2a", base, no_parent},
        {"", base, "Invalid path: Path has no parent directory"},
        {base / "nowhere" / "..", base, "Invalid path: Path has no filename"},
        {base / "x.msi", root / "gone",
         "Failed to canonicalize base directory: No such file or directory (os error 2)"},
        {base / "nowhere" / "x.msi", root / "gone", no_parent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(validate_path_in_dir(c.target, c.folder)), c.expected)
            << "target: " << c.target << " base: " << c.folder;
}

}  // namespace
}  // namespace velto::update
