/*
 * Looks up embedded files, unpacks them and decides which one answers a request path, with what
 * content type. A request goes through serve_asset, which cleans the path and tries candidate keys
 * against the table; the table finds an entry by binary search and decompresses it, and the bytes
 * then help to settle the type. Keys are normalised on both the serving and the lookup side, so
 * callers may leave out the leading slash. Separately, the script hashes that a table hands out
 * can be merged into a content security policy.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "framework/log.hpp"
#include "records/text.hpp"

namespace velto::fw {

namespace {

// White space around a policy's directives and after their names: the six of C's isspace.
constexpr std::string_view k_space = " \t\n\v\f\r";

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array extension_types{
    ExtensionType{".html", "text/html"},       ExtensionType{".htm", "text/html"},
    ExtensionType{".js", "text/javascript"},   ExtensionType{".mjs", "text/javascript"},
    ExtensionType{".css", "text/css"},         ExtensionType{".json", "application/json"},
    ExtensionType{".map", "application/json"}, ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".png", "image/png"},        ExtensionType{".jpg", "image/jpeg"},
    ExtensionType{".jpeg", "image/jpeg"},      ExtensionType{".gif", "image/gif"},
    ExtensionType{".webp", "image/webp"},      ExtensionType{".ico", "image/x-icon"},
    ExtensionType{".woff2", "font/woff2"},     ExtensionType{".woff", "font/woff"},
    ExtensionType{".ttf", "font/ttf"},         ExtensionType{".otf", "font/otf"},
    ExtensionType{".txt", "text/plain"},       ExtensionType{".wasm", "application/wasm"},
};

struct Signature {
    std::string_view magic;
    std::string_view type;
};

// Each magic is compared with the first bytes of a file. The PNG one has its length written out
// and must stay at the 8 bytes of the literal.
constexpr std::array signatures{
    Signature{std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    Signature{"wOF2", "font/woff2"},
};

}  // namespace

// Splits the policy into trimmed directives, adds the hashes to the one that governs scripts, and
// joins them again with "; ". Empty pieces are dropped, so "a; ;b;" comes back as "a; b".
std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string_view>& hashes) {
    std::vector<std::string> directives;
    for (const std::string_view piece : records::split(policy, ';')) {
        const std::string_view part = records::trim(piece, k_space);
        if (!part.empty())
            directives.emplace_back(part);
    }
    // Matches a directive by its whole name, ignoring case. The character after the name must be
    // white space or the end of the text; otherwise "script-src-elem" would pass for "script-src".
    const auto named = [](const std::string& directive, std::string_view name) {
        if (!records::ascii_istarts_with(directive, name))
            return false;
        return directive.size() == name.size() ||
               k_space.find(directive[name.size()]) != std::string_view::npos;
    };
    std::string extra;
    for (auto hash : hashes)
        extra += " " + std::string(hash);
    auto script = std::find_if(directives.begin(), directives.end(),
                               [&](const std::string& d) { return named(d, "script-src"); });
    // In a browser, a script-src replaces default-src for scripts, so a new one has to repeat the
    // default sources or they would stop applying. With the hash 'sha256-x', "default-src 'self'"
    // gains "script-src 'self' 'sha256-x'". Without hashes nothing is added, since default-src
    // already covers scripts.
    if (script != directives.end()) {
        *script += extra;
    } else if (!hashes.empty()) {
        auto fallback = std::find_if(directives.begin(), directives.end(),
                                     [&](const std::string& d) { return named(d, "default-src"); });
        if (fallback != directives.end())
            directives.push_back("script-src" +
                                 fallback->substr(std::string_view("default-src").size()) + extra);
    }
    std::string out;
    for (const auto& directive : directives)
        out += (out.empty() ? "" : "; ") + directive;
    return out;
}

// "index.html", "/index.html" and "//index.html" all become "/index.html", while an empty key
// becomes "/". Slashes further inside the key are kept.
std::string normalise_asset_key(std::string_view key) {
    while (!key.empty() && key.front() == '/')
        key.remove_prefix(1);
    std::string out = "/";
    out += key;
    return out;
}

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                                       std::span<const std::string_view> script_hashes)
    : m_assets(assets), m_script_hashes(script_hashes) {}

// The binary search relies on the assets being sorted by the same byte order that string_view
// compares with; an entry out of order could be missed. The pointer returned points into the
// table's span, and is null when no key is equal.
const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
    const std::string normal = normalise_asset_key(key);
    auto it = std::lower_bound(
        m_assets.begin(), m_assets.end(), normal,
        [](const EmbeddedAsset& asset, const std::string& wanted) { return asset.key < wanted; });
    if (it == m_assets.end() || it->key != normal)
        return nullptr;
    return &*it;
}

std::optional<Bytes> EmbeddedAssetTable::get(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    if (!asset)
        return std::nullopt;
    Bytes out(asset->size);
    // The decoder reads this as the room in the buffer and overwrites it with the number of bytes
    // written. A stream longer than the recorded size fails for lack of room, and a shorter one is
    // caught by comparing the count afterwards.
    std::size_t decoded = out.size();
    auto result =
        BrotliDecoderDecompress(asset->brotli.size(), asset->brotli.data(), &decoded, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) {
        framework_log().error("embedded file {} does not decompress", asset->key);
        return std::nullopt;
    }
    return out;
}

std::string_view EmbeddedAssetTable::content_type_hint(std::string_view key) const {
    const EmbeddedAsset* asset = find(key);
    return asset ? asset->content_type : std::string_view{};
}

std::vector<std::string_view> EmbeddedAssetTable::csp_hashes(std::string_view html_key) const {
    if (!find(html_key))
        return {};
    // The table carries no inline-script hashes: every page's list is the script list alone.
    return {m_script_hashes.begin(), m_script_hashes.end()};
}

std::vector<std::string_view> EmbeddedAssetTable::keys() const {
    std::vector<std::string_view> out;
    out.reserve(m_assets.size());
    for (const auto& asset : m_assets)
        out.push_back(asset.key);
    return out;
}

// The signature wins over the hint, and the hint over the extension, so PNG bytes stored under
// "/logo.jpg" are still served as image/png.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes,
                             std::string_view hint) {
    for (const auto& signature : signatures) {
        // The length check comes first so that a short or empty file is never read past its end.
        if (bytes.size() >= signature.magic.size() &&
            std::memcmp(bytes.data(), signature.magic.data(), signature.magic.size()) == 0) {
            return std::string(signature.type);
        }
    }
    if (!hint.empty())
        return std::string(hint);
    // The extension is looked for after the last slash only, so the dot in "/v1.2/readme" does not
    // count, and "/app.min.js" gives ".js". The comparison is case-sensitive: ".PNG" matches no
    // entry and falls through to the octet-stream default.
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto extension = name.substr(dot);
        for (const auto& entry : extension_types) {
            if (extension == entry.extension)
                return std::string(entry.type);
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view path = request_path;
    // The cut comes before percent-decoding, so that an encoded "%3F" stays part of the file name
    // instead of starting a query.
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
        path = path.substr(0, cut);
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const std::string decoded = records::percent_decode(path);

    const std::string key =
        decoded.empty() ? std::string("/index.html") : normalise_asset_key(decoded);
    // For "/docs/?a=1" the path is cut to "/docs", and the keys tried are "/docs", "/docs.html",
    // "/docs/index.html" and "/index.html". The last lets a path that matches no file still open
    // the entry page.
    const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html",
                                                "/index.html"};
    for (const auto& candidate : candidates) {
        auto bytes = table.get(candidate);
        // An entry that fails to decompress also gives nothing here, so the next candidate is
        // tried as if the entry were absent.
        if (!bytes)
            continue;
        ServedAsset served;
        served.key = candidate;
        served.content_type =
            content_type_for(candidate, *bytes, table.content_type_hint(candidate));
        served.body = std::move(*bytes);
        return served;
    }
    return std::nullopt;
}

}  // namespace velto::fw
