#include "update/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "records/utf8.hpp"

namespace velto::update {
namespace {

constexpr std::string_view k_no_base = "relative URL without a base";
constexpr std::string_view k_empty_host = "empty host";
constexpr std::string_view k_bad_port = "invalid port number";
constexpr std::string_view k_bad_ipv4 = "invalid IPv4 address";
constexpr std::string_view k_bad_ipv6 = "invalid IPv6 address";
constexpr std::string_view k_bad_idn = "invalid international domain name";
constexpr std::string_view k_bad_char = "invalid domain character";
constexpr std::string_view k_too_long = "URLs more than 4 GB are not supported";

Error failure(std::string_view text) { return fail(std::string(text)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex. Setting bit 0x20 turns upper case into lower: 'B' becomes 'b', which gives 11.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// These schemes get their own rules in parse_url: a backslash counts as a slash and the host is
// normalized. "file" among them is handled apart, because its host may be empty.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

bool forbidden_host_char(char c) {
    switch (c) {
        case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// The percent sign is refused here but allowed in opaque hosts: a domain has been decoded by now,
// so a "%" still present belongs to the name, as when "%25" decodes to "%".
bool forbidden_domain_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Always yields at least one piece, so callers may use back() without a check. A dot at the end
// adds an empty piece: "a.b." gives "a", "b" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// One piece of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"); values
// beyond 32 bits saturate, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves no digits and reads as 0; a single "0" stays decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (radix == 16 && is_hex(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // Stopping above 2^40 keeps the value far within 64 bits while the remaining digits are
        // still checked; the result stays above the limits in parse_ipv4, which are at most 2^32.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return failure(k_bad_ipv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number) return failure(k_bad_ipv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return failure(k_bad_ipv4);
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return failure(k_bad_ipv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) +
           "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Fills eight 16-bit pieces from left to right and remembers where "::" stood, so that the gap can
// be widened once the count is known. The address is then written back in brackets, in lower-case
// hex.
Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    auto c = [&](std::size_t offset = 0) -> int {
        return at + offset < input.size() ? static_cast<unsigned char>(input[at + offset]) : -1;
    };
    if (c() == ':') {
        if (c(1) != ':') return failure(k_bad_ipv6);
        at += 2;
        // "::" takes up one zero piece itself; compress is the index just after it.
        compress = ++piece;
    }
    while (c() != -1) {
        if (piece == 8) return failure(k_bad_ipv6);
        if (c() == ':') {
            if (compress) return failure(k_bad_ipv6);
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != -1 && is_hex(static_cast<char>(c()))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++at;
            ++length;
        }
        if (c() == '.') {
            if (length == 0) return failure(k_bad_ipv6);
            // The digits read as hex were really the first decimal part: step back and read them
            // again. A dotted address fills two pieces, so at most six may precede it.
            at -= length;
            if (piece > 6) return failure(k_bad_ipv6);
            int seen = 0;
            while (c() != -1) {
                std::optional<unsigned> part;
                if (seen > 0) {
                    if (c() == '.' && seen < 4)
                        ++at;
                    else
                        return failure(k_bad_ipv6);
                }
                if (c() == -1 || !is_digit(static_cast<char>(c()))) return failure(k_bad_ipv6);
                while (c() != -1 && is_digit(static_cast<char>(c()))) {
                    const auto number = static_cast<unsigned>(c() - '0');
                    // After a part that is 0 no further digit may follow, so a leading zero as in
                    // "01" is refused.
                    if (!part)
                        part = number;
                    else if (*part == 0)
                        return failure(k_bad_ipv6);
                    else
                        part = *part * 10 + number;
                    if (*part > 255) return failure(k_bad_ipv6);
                    ++at;
                }
                // Two decimal parts share one piece: 192.168 gives 192 * 256 + 168 = 0xc0a8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return failure(k_bad_ipv6);
            break;
        }
        if (c() == ':') {
            ++at;
            if (c() == -1) return failure(k_bad_ipv6);
        } else if (c() != -1) {
            return failure(k_bad_ipv6);
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last first. For "::1" compress is 1 and
        // piece is 2, so one swap puts the 1 from index 1 into index 7 and a zero in its place.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failure(k_bad_ipv6);
    }
    // The longest run of two or more zero pieces (the first of equals) is written "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore && address[i] == 0) continue;
        ignore = false;
        if (i == best_start) {
            // The piece before has already written its colon, so one more completes "::"; at the
            // start both are needed. Pieces 1,0,0,0,0,0,0,2 give "1:", ":" and "2".
            out += i == 0 ? "::" : ":";
            ignore = true;
            continue;
        }
        std::array<char, 8> text{};
        std::snprintf(text.data(), text.size(), "%x", address[i]);
        out += text.data();
        if (i != 7) out += ':';
    }
    return out + "]";
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or malformed escape is kept as written: "%4" and "%zz" stay, "%41" becomes
        // "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The host of a special URL.
Result<std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return failure(k_bad_ipv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Decoding and mapping come before the character test so that what they produce is tested too:
    // "a%2Fb" becomes "a/b" and is refused for its slash.
    auto domain = domain_to_ascii(records::utf8_lossy(percent_decode(input)));
    if (!domain) return std::move(domain).error();
    if (std::any_of(domain->begin(), domain->end(), forbidden_domain_char))
        return failure(k_bad_idn);
    if (ends_in_number(*domain)) return parse_ipv4(*domain);
    return domain;
}

// The host of a URL whose scheme is not special: kept as written.
Result<std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return failure(k_bad_ipv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (std::any_of(input.begin(), input.end(), forbidden_host_char)) return failure(k_bad_char);
    return std::string(input);
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text) {
    // A colon with no digits after it, as in "host:", means no port.
    if (text.empty()) return std::optional<std::uint16_t>();
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return failure(k_bad_port);
        // Once above 65535 the value stops growing, so a long row of digits cannot overflow 32
        // bits; the largest value reached is 655359.
        value = value > 65535 ? value : value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535) return failure(k_bad_port);
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool has_ace = false;
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-')
            has_ace = true;
    // Plain ASCII names need only lower case. One with an "xn--" label goes through ICU, which
    // checks the encoded form.
    if (ascii && !has_ace) {
        std::string out(domain);
        for (char& c : out) c = lower(c);
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    static UIDNA* const idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (!idna) return failure(k_bad_idn);
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(domain.size());
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(written) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    }
    // Hyphen placement and DNS lengths are not checked by the URL standard.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                      UIDNA_ERROR_HYPHEN_3_4;
    // ICU reports a bad name in info.errors while status remains a success, so both are tested.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return failure(k_bad_idn);
    out.resize(static_cast<std::size_t>(written));
    if (out.empty()) return failure(k_empty_host);
    return out;
}

Result<ParsedUrl> parse_url(std::string_view input) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) return failure(k_too_long);
    // Spaces and control characters go from the ends, tabs and line breaks from everywhere, so a
    // tab in the middle of "https" does not keep it from being recognized.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') text += c;

    ParsedUrl url;
    std::size_t colon = 0;
    if (text.empty() || !is_alpha(text[0])) return failure(k_no_base);
    while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) ||
                                   text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
        ++colon;
    if (colon >= text.size() || text[colon] != ':') return failure(k_no_base);
    for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(text[i]);
    std::string_view rest = std::string_view(text).substr(colon + 1);
    const bool special = is_special(url.scheme);
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    // A slash, "?" or "#" ends the authority, and for special schemes a backslash does too: when
    // "a\@b" follows the slashes, the authority is "a" and the "@" plays no part.
    auto authority_end = [&](std::string_view from) {
        std::size_t end = 0;
        while (end < from.size() && !is_slash(from[end]) && from[end] != '?' && from[end] != '#')
            ++end;
        return end;
    };

    // For "file" a missing host, "localhost" and a drive letter such as "C:" all give an empty
    // host. No port is read, so a host followed by one is refused.
    if (url.scheme == "file") {
        if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
            rest.remove_prefix(2);
            std::string_view host = rest.substr(0, authority_end(rest));
            const bool drive = host.size() == 2 && is_alpha(host[0]) &&
                               (host[1] == ':' || host[1] == '|');
            if (drive || host.empty()) {
                url.host = "";
            } else {
                auto parsed = parse_special_host(host);
                if (!parsed) return std::move(parsed).error();
                url.host = *parsed == "localhost" ? "" : *parsed;
            }
        } else {
            url.host = "";
        }
        return url;
    }

    // Any number of slashes, even none, may stand before a special host; other schemes need a
    // leading "//" to have one.
    if (special) {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        return url;  // a path only: no authority, no host
    }

    std::string_view authority = rest.substr(0, authority_end(rest));
    std::string_view host_port = authority;
    // The last "@" counts, so one inside a password stays in the part dropped: "u:p@q@host" leaves
    // "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        host_port = authority.substr(at + 1);
        if (host_port.empty()) return failure(k_empty_host);
    }
    std::size_t split = host_port.size();
    bool in_brackets = false;
    for (std::size_t i = 0; i < host_port.size(); ++i) {
        if (host_port[i] == '[') in_brackets = true;
        if (host_port[i] == ']') in_brackets = false;
        // A colon within brackets belongs to the IPv6 address: in "[::1]:8080" the split is at
        // index 5.
        if (host_port[i] == ':' && !in_brackets) {
            split = i;
            break;
        }
    }
    std::string_view host = host_port.substr(0, split);
    // Schemes that are not special may have an empty host, but not together with a colon for the
    // port.
    if (host.empty() && (special || split < host_port.size())) return failure(k_empty_host);
    auto parsed = special ? parse_special_host(host) : parse_opaque_host(host);
    if (!parsed) return std::move(parsed).error();
    url.host = std::move(*parsed);
    if (split < host_port.size()) {
        auto port = parse_port(host_port.substr(split + 1));
        if (!port) return std::move(port).error();
        url.port = *port;
    }
    return url;
}

}  // namespace velto::update
