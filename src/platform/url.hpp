#pragma once
// URLs: the one parser (the WHATWG URL Standard's basic URL parser for an absolute URL without
// a base) and its serialiser, through which every URL the system checks, recognises or fetches
// goes; the form serialisation, path-segment encoding and the loopback-host test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/result.hpp"

namespace velto::platform {

// A parsed URL. Every component is held in its serialised form: ASCII, percent-encoded where
// the standard encodes it.
struct Url {
    std::string scheme{};  // lower case
    std::string username{};
    std::string password{};
    // Serialised: a domain in lower-case ASCII, IPv4 in dotted decimal, IPv6 in brackets, an
    // opaque host as written, or "" (a file URL, or "scheme:///x"). Absent without an authority.
    std::optional<std::string> host{};
    std::optional<std::uint16_t> port{};       // absent when not given or the scheme's default
    std::vector<std::string> path{};           // the segments; unused when opaque_path is set
    std::optional<std::string> opaque_path{};  // "mailto:x": the path after the scheme
    std::optional<std::string> query{};        // without its "?"
    std::optional<std::string> fragment{};     // without its "#"

    // http, https, ws, wss, ftp and file.
    bool special() const;
    // The path as it stands in the serialisation ("/a/b", or the opaque path).
    std::string pathname() const;
    std::string href() const;
    // What a request goes to: the fragment never leaves the machine.
    std::string href_without_fragment() const;
};

// Failures carry the parser's description: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid
// international domain name", "invalid domain character", "URLs more than 4 GB are not
// supported", "the host name is longer than DNS allows". Leading and trailing C0 controls and
// spaces are stripped and tabs and line breaks dropped first, as the standard does. Unlike the
// standard, a domain whose ASCII form is longer than DNS allows (253 bytes, a label 63, the
// root's trailing dot not counted) is refused, and before any costly conversion.
Result<Url> parse_url(std::string_view input);

// The standard's domain-to-ASCII step (UTS #46, non-transitional, no DNS length check). Its
// time grows with the square of a long name's length: parse_url bounds the name first.
Result<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded serialisation of name/value pairs (WHATWG URL Standard,
// without a leading "?"): UTF-8 bytes, a blank as "+", every byte other than ASCII letters,
// digits and "*-._" as %XX with upper-case digits; pairs joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent-encodes a text as one URL path segment ("." and ".." included, which are encoded).
// Put the result into Url::path: in a URL text the parser takes "%2E%2E" for "..".
std::string encode_path_segment(std::string_view text);

// "localhost", "[::1]" or an address of 127.0.0.0/8 in dotted decimal: a host whose traffic
// never leaves the machine.
bool is_loopback_host(std::string_view host);

}  // namespace velto::platform
