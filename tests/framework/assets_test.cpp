/*
 * Checks a table of page assets against the folder it is expected to mirror, VELTO_TEST_PAGE_DIR,
 * which is read again at run time so that expected bytes and hashes come from disk instead of
 * being written down here. The tests begin with the raw table, go on to serve_asset with its path
 * clean-up and fallbacks, and end with content types, script hashes and the policy string that
 * takes those hashes in. A table without entries covers the case where even the entry page is
 * absent. The tests change no shared state, so they can run in any order.
 */
#include "framework/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support.hpp"

namespace velto::fw {
namespace {

namespace stdfs = std::filesystem;

// The argument must not start with a slash: joining an absolute path with operator/ discards the
// folder on the left, which is why callers pass key.substr(1). A file that cannot be opened yields
// empty Bytes, not an error.
Bytes file_bytes(const std::string& relative) {
    std::ifstream in(stdfs::path(VELTO_TEST_PAGE_DIR) / relative, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FrameworkAssets, TableHoldsEveryFileOfTheFolder) {
    std::vector<std::string> on_disk;
    for (const auto& item : stdfs::recursive_directory_iterator(VELTO_TEST_PAGE_DIR)) {
        if (item.is_regular_file()) {
            // Builds the table's key form: a leading slash and forward slashes on every platform,
            // so the file assets/x.js becomes "/assets/x.js".
            on_disk.push_back("/" +
                              stdfs::relative(item.path(), VELTO_TEST_PAGE_DIR).generic_string());
        }
    }
    // Directory iteration has no defined order. Sorting also fixes the order asked of keys(): by
    // byte, so "/assets/Helper-..." comes before "/assets/entry-...", unlike the order of the
    // script hashes.
    std::sort(on_disk.begin(), on_disk.end());
    auto keys = test_page_assets().keys();
    // Comparing the whole lists catches a missing, an extra and a repeated key alike.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()), on_disk);
    for (const auto& key : on_disk) {
        auto bytes = test_page_assets().get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, file_bytes(key.substr(1))) << key;
    }
}

struct ServeCase {
    const char* request;
    const char* key;  // the entry that answers
    const char* type;
};

TEST(FrameworkAssets, ServingRuleAndFallbacks) {
    // An unknown path is answered with the entry page and not with an empty result, so only the
    // expected key tells a real hit from a fallback.
    const ServeCase cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/assets/mark-T3stPng1.png?v=5", "/assets/mark-T3stPng1.png", "image/png"},
        {"/assets/mark-T3stPng1.png#top", "/assets/mark-T3stPng1.png", "image/png"},
        {"assets/entry-Zx81Lm0p.js", "/assets/entry-Zx81Lm0p.js", "text/javascript"},
        {"//assets/entry-Zx81Lm0p.js", "/assets/entry-Zx81Lm0p.js", "text/javascript"},
        {"/assets/page-Q9wErT2y.css", "/assets/page-Q9wErT2y.css", "text/css"},
        {"/assets/icons-W0ff2Xy9.woff2", "/assets/icons-W0ff2Xy9.woff2", "font/woff2"},
        {"/assets/%68elper-Ab12Cd34.js", "/index.html",
         "text/html"},  // decodes to "helper": case differs
        {"/assets/%48elper-Ab12Cd34.js", "/assets/Helper-Ab12Cd34.js", "text/javascript"},
        {"/ASSETS/entry-Zx81Lm0p.js", "/index.html", "text/html"},  // letter case: not found
        {"/assets/entry-OldChunk.js", "/index.html", "text/html"},  // an old chunk name
        {"/about", "/about.html", "text/html"},                     // key + ".html"
        {"/guide", "/guide/index.html", "text/html"},               // key + "/index.html"
        {"/guide/", "/guide/index.html", "text/html"},              // one trailing "/" removed
        {"/no/such/page", "/index.html", "text/html"},
        {"/assets/entry-Zx81Lm0p.js/", "/assets/entry-Zx81Lm0p.js", "text/javascript"},
    };
    for (const auto& c : cases) {
        auto served = serve_asset(test_page_assets(), c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->key, c.key) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        EXPECT_EQ(served->body, file_bytes(std::string(c.key).substr(1))) << c.request;
    }
}

// The table's own lookup forgives a missing leading slash and nothing more shown here: a wrong
// letter case gives an empty result, whereas serve_asset would fall back to the entry page.
TEST(FrameworkAssets, LookupNormalisesTheLeadingSlash) {
    auto with = test_page_assets().get("/assets/entry-Zx81Lm0p.js");
    auto without = test_page_assets().get("assets/entry-Zx81Lm0p.js");
    ASSERT_TRUE(with && without);
    EXPECT_EQ(*with, *without);
    EXPECT_FALSE(test_page_assets().get("/assets/Entry-Zx81Lm0p.js"));
}

TEST(FrameworkAssets, ContentTypeFromSignatureBeforeName) {
    const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
    const Bytes woff2{'w', 'O', 'F', '2', 0};
    const Bytes text{'h', 'i'};
    // Name and bytes disagree on purpose: the PNG signature must win over ".js". The plain text
    // further down matches no signature, so there the extension decides.
    EXPECT_EQ(content_type_for("/x.js", png), "image/png");
    EXPECT_EQ(content_type_for("/x.bin", woff2), "font/woff2");
    EXPECT_EQ(content_type_for("/x.html", text), "text/html");
    EXPECT_EQ(content_type_for("/x.mjs", text), "text/javascript");
    // The only dot belongs to the folder "dir.v2", so the file itself has no extension and gets
    // the generic type.
    EXPECT_EQ(content_type_for("/dir.v2/file", text), "application/octet-stream");
}

TEST(FrameworkAssets, EveryLookupDecompressesItsOwnCopy) {
    auto first = test_page_assets().get("/index.html");
    ASSERT_TRUE(first);
    (*first)[0] = 'X';
    // If get handed out storage shared between calls, the 'X' written through the first result
    // would show up here in place of the page's opening '<'.
    auto second = test_page_assets().get("/index.html");
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[0], '<');
}

// Builds a hash source as a Content-Security-Policy spells it, with the single quotes as part of
// the text.
std::string sha256_expression(const Bytes& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string raw(reinterpret_cast<char*>(digest), length);
    // For a 32-byte digest this is 4 * 11 + 1 = 45: 44 base64 characters and the terminating NUL
    // that EVP_EncodeBlock also writes. Its return value leaves the NUL out, so the resize below
    // cuts it off.
    std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(raw.data()),
                                  static_cast<int>(raw.size()));
    b64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + b64 + "'";
}

TEST(FrameworkAssets, ScriptHashesInCaseInsensitiveNameOrder) {
    auto hashes = test_page_assets().csp_hashes("/index.html");
    // "entry-..." before "Helper-...": case-insensitive, although 'H' sorts before 'e' by byte.
    const std::vector<std::string> expected{
        sha256_expression(file_bytes("assets/entry-Zx81Lm0p.js")),
        sha256_expression(file_bytes("assets/Helper-Ab12Cd34.js"))};
    ASSERT_EQ(hashes.size(), expected.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        EXPECT_EQ(hashes[i], expected[i]);
        // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote
        // make 53.
        EXPECT_EQ(hashes[i].size(), 53u);
    }
    // An unknown page has no hashes; the entry page's are not given in its place.
    EXPECT_TRUE(test_page_assets().csp_hashes("/missing.html").empty());
}

TEST(FrameworkAssets, FontServedByteForByteAlthoughItsStreamIsLarger) {
    const Bytes font = file_bytes("assets/icons-W0ff2Xy9.woff2");
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(font.size()));
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t size = stream.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, font.size(), font.data(), &size,
                                      stream.data()));
    // Checks the test's own premise: if the font did compress, the comparison below would no
    // longer cover a file whose compressed form is larger than itself.
    EXPECT_GT(size, font.size()) << "the stand-in font should not compress";
    auto served = serve_asset(test_page_assets(), "/assets/icons-W0ff2Xy9.woff2");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, font);
}

// Misses on every lookup, including the one for the entry page that serve_asset falls back to.
class EmptyTable final : public AssetTable {
public:
    std::optional<Bytes> get(std::string_view) const override { return std::nullopt; }
    std::string_view content_type_hint(std::string_view) const override { return {}; }
    std::vector<std::string_view> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::string_view> keys() const override { return {}; }
};

TEST(FrameworkAssets, NothingWithoutAnEntryPage) {
    EXPECT_FALSE(serve_asset(EmptyTable{}, "/anything"));
}

}  // namespace
}  // namespace velto::fw

// Stands outside the namespace, hence the qualified call below.
TEST(FrameworkAssets, PolicyGainsTheScriptHashes) {
    struct Case {
        std::string policy;
        std::vector<std::string_view> hashes;
        std::string expected;
    };
    // Hashes join an existing script-src. Without one, a new script-src is added at the end and
    // starts with default-src's sources, because it replaces default-src for scripts and would
    // otherwise lose them. With neither directive the policy stays as it is, since a new
    // script-src would begin to restrict scripts. The case without hashes shows that stray spaces
    // and empty directives are dropped.
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; img-src 'self'",
         {"'sha256-a'", "'sha256-b'"},
         "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src 'self'"},
        {"default-src 'self' ipc:",
         {"'sha256-a'"},
         "default-src 'self' ipc:; script-src 'self' ipc: 'sha256-a'"},
        {"img-src 'self'", {"'sha256-a'"}, "img-src 'self'"},
        {" script-src 'self' ;;", {}, "script-src 'self'"},
        // A directive that only starts like script-src is not it.
        {"script-src-elem 'none'; default-src 'none'",
         {"'sha256-a'"},
         "script-src-elem 'none'; default-src 'none'; script-src 'none' 'sha256-a'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velto::fw::policy_with_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
}
