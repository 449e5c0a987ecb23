#pragma once
// The part of the WHATWG URL parser that the update source rules look at: an absolute URL
// without a base, its scheme, its host (domains through IDNA to lower-case ASCII, IPv4 in
// dotted decimal, IPv6 in brackets) and its port. Path, query and fragment are only located,
// never failing, exactly as the standard's parser treats them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/result.hpp"

namespace velto::update {

struct ParsedUrl {
    std::string scheme;                // lower case
    std::optional<std::string> host;   // serialized; absent for URLs without an authority
    std::optional<std::uint16_t> port;
};

// Failures carry the parser's description: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid
// international domain name", "invalid domain character", "URLs more than 4 GB are not
// supported".
Result<ParsedUrl> parse_url(std::string_view input);

// The standard's domain-to-ASCII step (UTS #46, non-transitional, no DNS length check).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace velto::update
