#pragma once
// URL pieces shared by every HTTP caller: the WHATWG form serialisation, path-segment
// encoding and the loopback-host test.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::platform {

// application/x-www-form-urlencoded serialisation of name/value pairs (WHATWG URL Standard,
// without a leading "?"): UTF-8 bytes, a blank as "+", every byte other than ASCII letters,
// digits and "*-._" as %XX with upper-case digits; pairs joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-encodes a text as one URL path segment ("." and ".." included, which are encoded).
std::string encode_path_segment(std::string_view text);

// "localhost", "[::1]" or an address of 127.0.0.0/8 in dotted decimal: a host whose traffic
// never leaves the machine.
bool is_loopback_host(std::string_view host);

}  // namespace velto::platform
