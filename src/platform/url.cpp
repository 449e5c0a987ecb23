/*
 * Turns text into a Url by the URL standard's rules, writes a Url back as text, and encodes form
 * data and path segments. parse_url trims and cleans the input, then a one-use Parser walks it
 * byte by byte, filling the Url as its state changes. Hosts go to parse_host, which sends
 * bracketed text to the IPv6 reader and names through ICU's conversion, then to the IPv4 reader
 * when they end in a number. Components are stored already encoded, so href() only has to join
 * them. Failures come back as a Result carrying one of the fixed messages below.
 */
#include "platform/url.hpp"

#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "records/text.hpp"
#include "records/utf8.hpp"

namespace velto::platform {
namespace {

constexpr std::string_view k_no_base = "relative URL without a base";
constexpr std::string_view k_empty_host = "empty host";
constexpr std::string_view k_bad_port = "invalid port number";
constexpr std::string_view k_bad_ipv4 = "invalid IPv4 address";
constexpr std::string_view k_bad_ipv6 = "invalid IPv6 address";
// A domain name reports this one even for a forbidden character; k_bad_char is for the hosts of
// non-special schemes.
constexpr std::string_view k_bad_idn = "invalid international domain name";
constexpr std::string_view k_bad_char = "invalid domain character";
constexpr std::string_view k_too_long = "URLs more than 4 GB are not supported";
constexpr std::string_view k_dns_too_long = "the host name is longer than DNS allows";

// DNS limits on a name's ASCII form: the whole name (without the root's trailing dot) and
// each label.
constexpr std::size_t k_dns_name = 253;
constexpr std::size_t k_dns_label = 63;

constexpr char k_hex[] = "0123456789ABCDEF";

Error failure(std::string_view text) {
    return fail(std::string(text));
}

// Takes an int so that the parser's end-of-input value, -1, can be passed and is neither a letter
// nor a digit. The explicit ranges keep the answer independent of the locale.
bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_alnum(unsigned char c) {
    return is_alpha(c) || is_digit(c);
}

// Writes upper-case digits: 0xE9 splits into 14 and 9 and gives "%E9".
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += k_hex[c >> 4];
    out += k_hex[c & 0x0F];
}

// Expects a lower-case scheme, which the parser provides. The port matters twice: it is dropped
// from a URL that names it, and having one marks a scheme as special.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    // "file" is special but has no port, so it has to be named here.
    return scheme == "file" || default_port(scheme).has_value();
}

// ---- percent-encode sets (bytes; every byte of a non-ASCII character is in all of them) ----

bool in_c0_control_set(unsigned char c) {
    // The upper test takes in 0x7F as well as the non-ASCII bytes. Neither this set nor those
    // built on it hold "%", so escapes already in the input pass through unchanged instead of
    // being encoded twice.
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    // Not an extension of the fragment set: "#" must be encoded here because it would begin the
    // fragment, while "`" is left alone.
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    // ":" and "@" have to be here: left bare in a user name or password, they would be taken as
    // separators when the written URL is parsed again.
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

// Appends to `out` without clearing it, so a component can be fed in pieces, even single bytes. An
// "é" in UTF-8 becomes "%C3%A9" whether its two bytes arrive together or apart.
template <class Set>
void encode_into(std::string& out, std::string_view text, Set in_set) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c))
            percent(out, c);
        else
            out += ch;
    }
}

// ---- hosts ----

bool forbidden_host_char(char c) {
    // "%" is not listed, since the host of a non-special scheme keeps its escapes as written.
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Domains are tested after percent-decoding, so a "%" still present was itself escaped ("%25")
    // or began no valid escape; either way the name is refused.
    return forbidden_host_char(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// One piece of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x"); values
// beyond 32 bits saturate, which every caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    unsigned radix = 10;
    // The size test keeps a lone "0" decimal. "0x" with nothing after it leaves no digits to read
    // and counts as 0.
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
        if (const int hex = records::hex_digit_value(c); radix == 16 && hex >= 0) {
            digit = static_cast<unsigned>(hex);
        } else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            // A digit outside the radix spoils the whole piece: "08" is octal by its prefix, and 8
            // is no octal digit.
            return std::nullopt;
        }
        // Growth stops once the value passes 2^40, so the largest result stays below 2^45 and the
        // multiplication cannot wrap around to a small, acceptable number.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
    }
    return value;
}

// Decides whether a converted domain must be an IPv4 address. Only the last part counts, after
// dropping one empty part left by a trailing dot, so "a.b.7" is sent to parse_ipv4 and refused
// there instead of passing as a name.
bool ends_in_number(std::string_view domain) {
    auto parts = records::split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = records::split(domain, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return failure(k_bad_ipv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number)
            return failure(k_bad_ipv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return failure(k_bad_ipv4);
    // The last number may fill the remaining bytes: with two parts the limit is 2^24, with four it
    // is 2^8. This is also where saturated values are turned away, as the limit is at most 2^32.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return failure(k_bad_ipv4);
    // For "1.2.3" the sum is 3 + (1 << 24) + (2 << 16), which is 1.2.0.3.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) +
           "." + std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Reads the text between the brackets into eight 16-bit pieces, then writes the shortest form,
// brackets included, so different spellings of one address give the same host.
Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    // Index of the piece just after the "::", empty while none has been seen. The "::" itself
    // takes up one piece, so it stands for at least one zero.
    std::optional<std::size_t> compress;
    std::size_t at = 0;
    // Looks ahead without moving and gives -1 past the end, so the tests below need no bounds
    // checks of their own.
    auto c = [&](std::size_t offset = 0) -> int {
        return at + offset < input.size() ? static_cast<unsigned char>(input[at + offset]) : -1;
    };
    auto hex = [&] { return c() < 0 ? -1 : records::hex_digit_value(static_cast<char>(c())); };
    if (c() == ':') {
        if (c(1) != ':')
            return failure(k_bad_ipv6);
        at += 2;
        compress = ++piece;
    }
    while (c() != -1) {
        if (piece == 8)
            return failure(k_bad_ipv6);
        if (c() == ':') {
            // A second "::" would leave the number of zeros in each undecided.
            if (compress)
                return failure(k_bad_ipv6);
            ++at;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && hex() >= 0) {
            value = value * 16 + static_cast<unsigned>(hex());
            ++at;
            ++length;
        }
        if (c() == '.') {
            if (length == 0)
                return failure(k_bad_ipv6);
            // The digits just read as hexadecimal were the first decimal number of an embedded
            // IPv4 address, so they are read again.
            at -= length;
            // The IPv4 tail fills two pieces, so it can start no later than piece 6.
            if (piece > 6)
                return failure(k_bad_ipv6);
            int seen = 0;
            while (c() != -1) {
                std::optional<unsigned> part;
                if (seen > 0) {
                    if (c() == '.' && seen < 4)
                        ++at;
                    else
                        return failure(k_bad_ipv6);
                }
                if (!is_digit(c()))
                    return failure(k_bad_ipv6);
                while (is_digit(c())) {
                    const auto number = static_cast<unsigned>(c() - '0');
                    // `part` tells "no digit yet" from a value of 0. A digit after a leading 0 is
                    // refused, so "01" fails while "0" is fine.
                    if (!part)
                        part = number;
                    else if (*part == 0)
                        return failure(k_bad_ipv6);
                    else
                        part = *part * 10 + number;
                    if (*part > 255)
                        return failure(k_bad_ipv6);
                    ++at;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++seen;
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            if (seen != 4)
                return failure(k_bad_ipv6);
            break;
        }
        if (c() == ':') {
            ++at;
            // A single colon at the end, as in "1:", promises a piece that never comes. "1::"
            // passes, because its second colon is still ahead here.
            if (c() == -1)
                return failure(k_bad_ipv6);
        } else if (c() != -1) {
            return failure(k_bad_ipv6);
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after the "::" to the end, last one first; the zeros they swap
        // with fill the gap. For "1::2", compress is 2 and piece is 3, so one swap exchanges
        // pieces 7 and 2 and gives 1:0:0:0:0:0:0:2.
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
    std::size_t best_start = 8;
    // Starting at 1 leaves a lone zero piece written out, and the strict comparison below keeps
    // the first of equal runs. A best_start of 8 matches no piece, so nothing is shortened.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore && address[i] == 0)
            continue;
        ignore = false;
        if (i == best_start) {
            // After the first piece one colon is enough, since the piece before has already
            // written its own.
            out += i == 0 ? "::" : ":";
            ignore = true;
            continue;
        }
        std::array<char, 8> text{};
        std::snprintf(text.data(), text.size(), "%x", address[i]);
        out += text.data();
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// Whether an ASCII name's whole and every label are within DNS's lengths.
bool fits_dns(std::string_view name) {
    // One trailing dot names the DNS root and does not count towards the length.
    if (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.size() > k_dns_name)
        return false;
    return std::ranges::all_of(records::split(name, '.'),
                               [](std::string_view label) { return label.size() <= k_dns_label; });
}

// Counts the code points of a name's UTS #46 mapping (what the conversion splits into labels
// and encodes), label by label, and stops as soon as either count is over DNS's limit. Each
// mapped code point gives at least one character of the ASCII form (Punycode never encodes a
// code point in less), so a name refused here cannot fit; a bound on the input's own bytes
// could not promise that, as the mapping drops ignorable code points (U+00AD) altogether.
// The text is mapped in pieces cut where the mapping can start afresh, and a run that offers
// no such place is cut after 1024 units anyway: reordering a long run of combining marks costs
// the square of its length. Such a cut may keep a starter from composing with up to three
// marks after it, so three code points each are not counted against the limits.
bool mapped_form_fits_dns(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return false;  // more than ICU measures; only ignorable code points could make it fit
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    if (U_FAILURE(status))
        return true;  // the conversion fails the same way and refuses the name
    constexpr std::size_t k_piece = 256;
    constexpr std::size_t k_run = 1024;
    constexpr std::size_t k_cut_slack = 3;
    // The counts run on from piece to piece, because a label may span several of them. Only a dot
    // in the mapped text starts a new label.
    std::size_t name = 0;
    std::size_t label = 0;
    std::size_t name_slack = 0;
    std::size_t label_slack = 0;
    bool ends_with_dot = false;
    std::u16string piece;
    std::u16string mapped;
    auto measure = [&](bool cut_in_run) -> bool {
        // Three units for each input unit is a first guess. When it is too small, ICU reports the
        // length it needs and the call is repeated with exactly that.
        mapped.resize(piece.size() * 3 + 16);
        UErrorCode error = U_ZERO_ERROR;
        auto length = unorm2_normalize(mapping, piece.data(), static_cast<int32_t>(piece.size()),
                                       mapped.data(), static_cast<int32_t>(mapped.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            mapped.resize(static_cast<std::size_t>(length));
            error = U_ZERO_ERROR;
            length = unorm2_normalize(mapping, piece.data(), static_cast<int32_t>(piece.size()),
                                      mapped.data(), static_cast<int32_t>(mapped.size()), &error);
        }
        piece.clear();
        if (U_FAILURE(error))
            return true;  // left to the conversion
        for (int32_t at = 0; at < length;) {
            UChar32 c = 0;
            U16_NEXT(mapped.data(), at, length, c);
            // A second dot past the last label's end makes the name too long anyway.
            if (++name > k_dns_name + 1 + name_slack)
                return false;
            ends_with_dot = c == '.';
            label = ends_with_dot ? 0 : label + 1;
            if (ends_with_dot)
                label_slack = 0;
            if (label > k_dns_label + label_slack)
                return false;
        }
        if (cut_in_run) {
            // Added after this piece has been counted, because the marks that could not compose
            // across the cut turn up in the next one.
            name_slack += k_cut_slack;
            label_slack += k_cut_slack;
        }
        return true;
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto size = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < size;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, size, c);
        if (c < 0)
            c = 0xFFFD;
        // Tested before `c` is added, so `c` opens the next piece. With 300 plain letters, the
        // first 256 are measured when the next letter arrives, and the name is refused at the 64th
        // without mapping the rest.
        if (piece.size() >= k_piece) {
            const bool boundary = unorm2_hasBoundaryBefore(mapping, c);
            if ((boundary || piece.size() >= k_run) && !measure(!boundary))
                return false;
        }
        if (U_IS_BMP(c)) {
            piece += static_cast<char16_t>(c);
        } else {
            piece += static_cast<char16_t>(U16_LEAD(c));
            piece += static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    if (!measure(false))
        return false;
    return name - (ends_with_dot ? 1 : 0) <= k_dns_name + name_slack;
}

// The host parser: `opaque` for the host of a URL whose scheme is not special, which is kept
// as written (only controls and non-ASCII encoded).
Result<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return failure(k_bad_ipv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) {
        if (std::any_of(input.begin(), input.end(), forbidden_host_char))
            return failure(k_bad_char);
        std::string out;
        encode_into(out, input, in_c0_control_set);
        return out;
    }
    // Decoding comes first so that an escaped name is converted like a plain one: "%C3%A9" and "é"
    // give the same host.
    const std::string decoded = records::utf8_lossy(records::percent_decode(input));
    // ICU's conversion costs the square of a long name's length: a name that cannot fit DNS
    // is refused before it, then the converted form is measured exactly.
    if (!mapped_form_fits_dns(decoded))
        return failure(k_dns_too_long);
    VELTO_TRY(domain, domain_to_ascii(decoded));
    if (!fits_dns(domain))
        return failure(k_dns_too_long);
    // Has to follow the conversion, as the mapping can itself produce forbidden characters: the
    // full-width "％" becomes "%".
    if (std::any_of(domain.begin(), domain.end(), forbidden_domain_char))
        return failure(k_bad_idn);
    // Also tested on the converted form, so digits written in full width are recognised as an
    // address.
    if (ends_in_number(domain))
        return parse_ipv4(domain);
    return domain;
}

// ---- paths ----

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

bool is_double_dot(std::string_view s) {
    if (s == "..")
        return true;
    // The escaped spellings have four characters (".%2e", "%2e.") or six ("%2e%2e"), so other
    // segments are dismissed without comparing.
    if (s.size() != 4 && s.size() != 6)
        return false;
    return records::ascii_iequals(s, ".%2e") || records::ascii_iequals(s, "%2e.") ||
           records::ascii_iequals(s, "%2e%2e");
}

// Accepts "C|" as well as "C:"; path() rewrites the bar to a colon when it stores the segment.
bool is_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The steps of the standard's state machine that a parse without a base URL can reach.
enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Holds the state of a single parse. Each state reads one byte, and a state that finds the byte
// belongs to its successor steps the pointer back so that the byte is read again. run() moves the
// result out, so a Parser serves once.
class Parser {
public:
    explicit Parser(std::string input) : m_input(std::move(input)) {}

    Result<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(m_input.size());
        // The end of input is passed to step() as a value of its own, so that each state can
        // finish what it has gathered. If a state steps back from the end, the pointer is below
        // `size` again and the next state gets the end too.
        for (m_pointer = 0;; ++m_pointer) {
            VELTO_TRY(step(m_pointer < size ? byte(m_pointer) : k_eof));
            if (m_pointer >= size)
                break;
        }
        return std::move(m_url);
    }

private:
    static constexpr int k_eof = -1;

    int byte(std::ptrdiff_t at) const {
        return static_cast<unsigned char>(m_input[static_cast<std::size_t>(at)]);
    }
    // Looks past the current byte, so the pointer must be on one: at the end of input the start
    // would lie beyond the string and substr would throw.
    bool remaining_starts_with(std::string_view text) const {
        return std::string_view(m_input)
            .substr(static_cast<std::size_t>(m_pointer) + 1)
            .starts_with(text);
    }
    bool special() const { return is_special_scheme(m_url.scheme); }
    // A backslash counts as a slash only for special schemes, so the scheme has to be set before
    // this is asked.
    bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
    // The end of the authority, of the host and of the port.
    bool ends_authority(int c) const { return c == k_eof || is_slash(c) || c == '?' || c == '#'; }
    // The byte the pointer is at, as text.
    std::string_view current() const {
        return std::string_view(m_input).substr(static_cast<std::size_t>(m_pointer), 1);
    }
    // Goes on to `next` when `taken`; otherwise the byte is read again as part of the path.
    void next_or_path(bool taken, State next) {
        if (taken) {
            m_state = next;
        } else {
            m_state = State::path;
            --m_pointer;
        }
    }

    void shorten_path() {
        auto& path = m_url.path;
        if (m_url.scheme == "file" && path.size() == 1 && path[0].size() == 2 &&
            is_alpha(path[0][0]) && path[0][1] == ':')
            return;
        if (!path.empty())
            path.pop_back();
    }

    Result<void> step(int c) {
        switch (m_state) {
            case State::scheme_start:
                if (!is_alpha(c))
                    return failure(k_no_base);
                m_buffer += records::ascii_lower(static_cast<char>(c));
                m_state = State::scheme;
                return {};
            case State::scheme:
                return scheme(c);
            case State::special_authority_slashes:
                if (c == '/' && remaining_starts_with("/")) {
                    ++m_pointer;
                } else {
                    --m_pointer;
                }
                m_state = State::special_authority_ignore_slashes;
                return {};
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    m_state = State::authority;
                    --m_pointer;
                }
                return {};
            case State::path_or_authority:
                next_or_path(c == '/', State::authority);
                return {};
            case State::authority:
                return authority(c);
            case State::host:
                return host(c);
            case State::port:
                return port(c);
            case State::file:
                m_url.scheme = "file";
                // Empty but present, so that href() writes the "//" of a file URL.
                m_url.host = "";
                next_or_path(c == '/' || c == '\\', State::file_slash);
                return {};
            case State::file_slash:
                next_or_path(c == '/' || c == '\\', State::file_host);
                return {};
            case State::file_host:
                return file_host(c);
            case State::path_start:
                return path_start(c);
            case State::path:
                return path(c);
            case State::opaque_path:
                return opaque_path(c);
            case State::query:
                return query(c);
            case State::fragment:
                if (c != k_eof)
                    encode_into(*m_url.fragment, current(), in_fragment_set);
                return {};
        }
        return {};
    }

    Result<void> scheme(int c) {
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += records::ascii_lower(static_cast<char>(c));
            return {};
        }
        if (c != ':')
            return failure(k_no_base);  // without a base nothing else can follow
        m_url.scheme = std::move(m_buffer);
        // A moved-from string has no specified content, and the next state expects an empty
        // buffer.
        m_buffer.clear();
        if (m_url.scheme == "file") {
            m_state = State::file;
        } else if (special()) {
            m_state = State::special_authority_slashes;
        } else if (remaining_starts_with("/")) {
            // The slash just seen is skipped. If another follows, an authority begins; otherwise
            // the path starts right after the first.
            m_state = State::path_or_authority;
            ++m_pointer;
        } else {
            m_url.opaque_path = "";
            m_state = State::opaque_path;
        }
        return {};
    }

    Result<void> authority(int c) {
        if (c == '@') {
            // Another "@" shows that the one before belonged to the credentials, so it is put back
            // in escaped form: "a@b@h" gives the user name "a%40b" and the host "h".
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            for (char code : m_buffer) {
                // Only the first colon separates; later ones are part of the password, so
                // "u:p:q@h" has the password "p%3Aq".
                if (code == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                encode_into(m_password_token_seen ? m_url.password : m_url.username,
                            std::string_view(&code, 1), in_userinfo_set);
            }
            m_buffer.clear();
            return {};
        }
        if (ends_authority(c)) {
            if (m_at_sign_seen && m_buffer.empty())
                return failure(k_empty_host);
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::host;
            return {};
        }
        m_buffer += static_cast<char>(c);
        return {};
    }

    // The buffer as the URL's host, then on to `next`.
    Result<void> take_host(State next) {
        VELTO_TRY(parsed, parse_host(m_buffer, !special()));
        m_url.host = std::move(parsed);
        m_buffer.clear();
        m_state = next;
        return {};
    }

    Result<void> host(int c) {
        // The colons inside "[::1]" are part of the address and do not begin a port.
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return failure(k_empty_host);  // a port without a host
            return take_host(State::port);
        }
        if (ends_authority(c)) {
            --m_pointer;
            if (special() && m_buffer.empty())
                return failure(k_empty_host);
            return take_host(State::path_start);
        }
        if (c == '[')
            m_inside_brackets = true;
        if (c == ']')
            m_inside_brackets = false;
        m_buffer += static_cast<char>(c);
        return {};
    }

    Result<void> port(int c) {
        if (is_digit(c)) {
            m_buffer += static_cast<char>(c);
            return {};
        }
        if (!ends_authority(c))
            return failure(k_bad_port);
        if (!m_buffer.empty()) {
            std::uint32_t value = 0;
            for (char digit : m_buffer)
                value =
                    value > 65535 ? value : value * 10 + static_cast<std::uint32_t>(digit - '0');
            if (value > 65535)
                return failure(k_bad_port);
            const auto number = static_cast<std::uint16_t>(value);
            if (default_port(m_url.scheme) == number)
                m_url.port.reset();
            else
                m_url.port = number;
            m_buffer.clear();
        }
        m_state = State::path_start;
        --m_pointer;
        return {};
    }

    Result<void> file_host(int c) {
        if (c != k_eof && c != '/' && c != '\\' && c != '?' && c != '#') {
            m_buffer += static_cast<char>(c);
            return {};
        }
        --m_pointer;
        if (is_drive_letter(m_buffer)) {
            // "file://C:/x": the drive letter stays in the buffer and becomes the first segment.
            m_state = State::path;
            return {};
        }
        if (m_buffer.empty()) {
            m_url.host = "";
        } else {
            VELTO_TRY(parsed, parse_host(m_buffer, false));
            m_url.host = parsed == "localhost" ? std::string() : std::move(parsed);
            m_buffer.clear();
        }
        m_state = State::path_start;
        return {};
    }

    // A "?" or "#" that begins the query or the fragment.
    bool starts_query_or_fragment(int c) {
        if (c == '?') {
            // The empty value marks a "?" with nothing after it, which href() keeps, and the query
            // state needs it to write into.
            m_url.query = "";
            m_state = State::query;
        } else if (c == '#') {
            m_url.fragment = "";
            m_state = State::fragment;
        } else {
            return false;
        }
        return true;
    }

    Result<void> path_start(int c) {
        if (special()) {
            m_state = State::path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (!starts_query_or_fragment(c) && c != k_eof) {
            m_state = State::path;
            if (c != '/')
                --m_pointer;
        }
        return {};
    }

    Result<void> path(int c) {
        if (c != k_eof && !is_slash(c) && c != '?' && c != '#') {
            encode_into(m_buffer, current(), in_path_set);
            return {};
        }
        // The buffer is already encoded, but escaped dots are left as typed, so the spellings with
        // "%2e" are caught too. A dot segment at the very end adds an empty one to keep the final
        // slash: "/a/b/.." becomes "/a/".
        if (is_double_dot(m_buffer)) {
            shorten_path();
            if (!is_slash(c))
                m_url.path.emplace_back();
        } else if (is_single_dot(m_buffer)) {
            if (!is_slash(c))
                m_url.path.emplace_back();
        } else {
            if (m_url.scheme == "file" && m_url.path.empty() && is_drive_letter(m_buffer))
                m_buffer[1] = ':';
            m_url.path.push_back(m_buffer);
        }
        m_buffer.clear();
        starts_query_or_fragment(c);
        return {};
    }

    Result<void> opaque_path(int c) {
        if (starts_query_or_fragment(c) || c == k_eof)
            return {};
        // A space directly before the query or fragment is escaped. Otherwise "x:a #f" without its
        // fragment would end in a bare space, which parse_url trims.
        if (c == ' ')
            *m_url.opaque_path +=
                remaining_starts_with("?") || remaining_starts_with("#") ? "%20" : " ";
        else
            encode_into(*m_url.opaque_path, current(), in_c0_control_set);
        return {};
    }

    Result<void> query(int c) {
        if (c != k_eof && c != '#') {
            m_buffer += static_cast<char>(c);
            return {};
        }
        // Encoded only once complete; the quote is escaped for special schemes alone.
        encode_into(*m_url.query, m_buffer, special() ? in_special_query_set : in_query_set);
        m_buffer.clear();
        starts_query_or_fragment(c);
        return {};
    }

    std::string m_input;
    // Signed, as states step it back and run() compares it with a signed size.
    std::ptrdiff_t m_pointer = 0;
    State m_state = State::scheme_start;
    Url m_url;
    // Shared by the states, each of which leaves it empty for the next. The exception is
    // file_host, which hands a drive letter on to path().
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
};

void form_component(std::string& out, std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // A literal "+" is escaped to "%2B", which keeps it apart from the "+" that stands for a
        // space.
        if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
}

}  // namespace

bool Url::special() const {
    return is_special_scheme(scheme);
}

std::string Url::pathname() const {
    if (opaque_path)
        return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::href_without_fragment() const {
    std::string out = scheme + ":";
    // A host that is present but empty still writes "//"; an absent one does not.
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without it "x:/.//y" would come back as the host y.
        out += "/.";
    }
    out += pathname();
    if (query)
        out += "?" + *query;
    return out;
}

std::string Url::href() const {
    std::string out = href_without_fragment();
    if (fragment)
        out += "#" + *fragment;
    return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
    const bool ascii = std::all_of(domain.begin(), domain.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // A label with the "xn--" prefix holds encoded Unicode that ICU has to validate, so plain
    // ASCII takes the short way only without one. Lower-casing is then all the mapping would do.
    bool has_ace = false;
    for (auto label : records::split(domain, '.'))
        if (records::ascii_istarts_with(label, "xn--"))
            has_ace = true;
    if (ascii && !has_ace)
        return records::ascii_lower(domain);
    UErrorCode status = U_ZERO_ERROR;
    // Opened on first use and kept for the life of the process; the language makes this
    // initialisation safe across threads.
    static UIDNA* const idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (idna == nullptr)
        return failure(k_bad_idn);
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    const auto length = static_cast<int32_t>(domain.size());
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow `written` is the length needed; one more byte leaves room for the
        // terminating zero.
        out.assign(static_cast<std::size_t>(written) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    }
    // Hyphen placement and DNS lengths are not checked by the URL standard.
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
        return failure(k_bad_idn);
    out.resize(static_cast<std::size_t>(written));
    // A name made only of ignorable code points, such as U+00AD, maps to nothing.
    if (out.empty())
        return failure(k_empty_host);
    return out;
}

Result<Url> parse_url(std::string_view input) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max())
        return failure(k_too_long);
    // Drops spaces and control characters at both ends; inside the text a space stays and is left
    // to the parser.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string text;
    text.reserve(input.size());
    // Tabs and line breaks vanish wherever they stand, so a URL wrapped over two lines is joined
    // again. It has to happen here, since the parser has no case for them.
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    // The standard reads code points: a byte that starts no UTF-8 sequence is U+FFFD.
    return Parser(records::utf8_lossy(text)).run();
}

// Keeps the order of the pairs and any repeated names: {"a","1"} and {"b","x y"} give "a=1&b=x+y".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first)
            out += '&';
        first = false;
        form_component(out, name);
        out += '=';
        form_component(out, value);
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    // Only letters, digits, "-" and "_" stay: no character can end the segment, start a query
    // or fragment, or (as "." or "..") make a dot segment.
    std::string out;
    // Everything else is escaped byte by byte, "%" included, so "a/b c" becomes "a%2Fb%20c" and
    // text that is already encoded would be encoded again.
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '_') {
            out += ch;
        } else {
            percent(out, c);
        }
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    // Compares exactly, so it expects a host as parse_url writes it: lower case, IPv6 in brackets
    // and in its shortest form.
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 in dotted decimal.
    if (!host.starts_with("127."))
        return false;
    int parts = 0;
    std::size_t at = 0;
    // Running up to and including the size lets a trailing dot show up as an empty part, which is
    // refused.
    while (at <= host.size()) {
        std::size_t dot = host.find('.', at);
        if (dot == std::string_view::npos)
            dot = host.size();
        std::string_view part = host.substr(at, dot - at);
        // The whole host has to be numeric: "127.0.0.1.example.com" starts like a loopback address
        // but is an ordinary name. Three digits at most also keep the value small.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = 0;
        for (char c : part)
            value = value * 10 + (c - '0');
        if (value > 255)
            return false;
        ++parts;
        at = dot + 1;
    }
    // Short forms such as "127.1" do not count here; parse_url has already written them out in
    // four parts.
    return parts == 4;
}

}  // namespace velto::platform
