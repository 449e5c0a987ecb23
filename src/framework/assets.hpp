#pragma once
// The page's files, compiled into the executable as Brotli streams, and the rule by which the
// application-content protocol answers a request path from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/payload.hpp"

namespace velto::fw {

// Where the application's own content is served: its scheme, and the origin of its pages (a
// call from that origin is the application's own).
inline constexpr std::string_view content_scheme = "app";
inline constexpr std::string_view content_origin = "app://localhost";

// One embedded file as the asset tool generates it.
struct EmbeddedAsset {
    std::string_view key;                  // "/" + path in the build folder, case-sensitive
    std::span<const std::uint8_t> brotli;  // one complete Brotli stream of the file
    std::size_t size = 0;                  // decompressed size
    std::string_view content_type;         // hint from the file name, "" when unknown
};

class AssetTable {
public:
    virtual ~AssetTable() = default;
    // The decompressed bytes of `key` (normalised to exactly one leading "/"), or nothing.
    // Decompresses on every call; nothing is cached.
    virtual std::optional<Bytes> get(std::string_view key) const = 0;
    // The content type hint stored for `key`, "" when absent.
    virtual std::string_view content_type_hint(std::string_view key) const = 0;
    // For an HTML page: the script hash list followed by that page's inline-script hashes.
    virtual std::vector<std::string_view> csp_hashes(std::string_view html_key) const = 0;
    virtual std::vector<std::string_view> keys() const = 0;
};

// A table over generated data: `assets` sorted by key (the tool writes them so), and the
// "'sha256-...'" expressions of the script files.
class EmbeddedAssetTable final : public AssetTable {
public:
    EmbeddedAssetTable(std::span<const EmbeddedAsset> assets,
                       std::span<const std::string_view> script_hashes);

    std::optional<Bytes> get(std::string_view key) const override;
    std::string_view content_type_hint(std::string_view key) const override;
    std::vector<std::string_view> csp_hashes(std::string_view html_key) const override;
    std::vector<std::string_view> keys() const override;

private:
    const EmbeddedAsset* find(std::string_view key) const;

    std::span<const EmbeddedAsset> m_assets;
    std::span<const std::string_view> m_script_hashes;
};

// A response of the application-content protocol.
struct ServedAsset {
    std::string key;  // the table key that answered
    Bytes body;
    std::string content_type;  // e.g. "text/html", "image/png"
};

// The serving rule: query and fragment dropped, one trailing "/" removed, percent-decoded;
// empty means the entry page; then the key, key + ".html", key + "/index.html" and
// "/index.html" are tried in turn. Nothing only when the table has no entry page either.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The content type from the bytes' signature (PNG, WOFF2), else from the key's extension.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes,
                             std::string_view hint = {});

// `policy` with `hashes` added to its script-src directive; without one, a script-src made of
// default-src's sources and the hashes is added (no default-src either: `policy` as it is).
std::string policy_with_script_hashes(std::string_view policy,
                                      const std::vector<std::string_view>& hashes);

// "/" + everything after the leading slashes of `key`.
std::string normalise_asset_key(std::string_view key);

}  // namespace velto::fw
