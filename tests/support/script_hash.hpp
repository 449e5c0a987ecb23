#pragma once
// The content policy's "'sha256-...'" source expression of an inline script's text, for tests
// that serve pages of their own under a policy.

#include <glib.h>

#include <string>
#include <string_view>

namespace velto::test {

inline std::string script_hash(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(encoded) + "'";
    g_free(encoded);
    return out;
}

}  // namespace velto::test
