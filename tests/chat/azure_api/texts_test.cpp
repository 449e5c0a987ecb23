// The fixed user texts for failure bodies, the console's details line, and base64.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "chat/azure_api/client.hpp"
#include "chat/azure_api/sanitize.hpp"
#include "support.hpp"

namespace velto::azure {
namespace {

using testing::k_unavailable;

using testing::CapturedConsole;

// These three texts name the failing area in general terms, without repeating the body, which may
// hold host names or secrets.
constexpr const char* k_key_store =
    "Configuration error: Unable to access required service settings. Please contact support.";
constexpr const char* k_data_store =
    "Service configuration error: Unable to connect to data storage. Please contact support.";
constexpr const char* k_network =
    "Internal service error: The service encountered a configuration issue. Please contact "
    "support.";

// Builds the expected user text. For example, status "502 Bad Gateway" adds " (Status: 502 Bad
// Gateway)" to the end.
std::string with(const char* text, const char* status) {
    return std::string(text) + " (Status: " + status + ")";
}

// A failure body leads to one of three outcomes: a fixed text chosen by keyword, the service's own
// message quoted after "Service error: ", or the general unavailable text.
TEST(AzureSanitizer, ClassesAndTexts) {
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // Keywords depend on case: "database" selects the data-store text and "Database" does not. The
    // key-store class beats the network class: "prod.vault.azure.net" also contains "azure.net",
    // which alone gives the network text. A message is quoted only from a body that is one JSON
    // object with a string at error.message. Blanks around the object are accepted and those
    // inside the message are kept, but trailing text, a number as the message or a plain string as
    // the error falls back to the general text.
    const std::vector<Case> cases = {
        {500, "cannot reach the database server", with(k_data_store, "500 Internal Server Error")},
        {500, "cannot reach the Database server", with(k_unavailable, "500 Internal Server Error")},
        {500, "https://prod.vault.azure.net/secrets",
         with(k_key_store, "500 Internal Server Error")},
        {502, R"({"client_secret":"x"})", with(k_key_store, "502 Bad Gateway")},
        {500, "KeyVault access denied", with(k_key_store, "500 Internal Server Error")},
        {500, "key vault missing", with(k_key_store, "500 Internal Server Error")},
        {503, "sql timeout", with(k_data_store, "503 Service Unavailable")},
        {503, "bad connection string", with(k_data_store, "503 Service Unavailable")},
        {503, "blob storage", with(k_data_store, "503 Service Unavailable")},
        {500, "header x-ms-request-id", with(k_network, "500 Internal Server Error")},
        {500, "subnet blocked", with(k_network, "500 Internal Server Error")},
        {500, "PrivateLink down", with(k_network, "500 Internal Server Error")},
        {500, "host foo.azure.net", with(k_network, "500 Internal Server Error")},
        // Class order: a data-store keyword beats a network keyword.
        {500, "storage behind subnet", with(k_data_store, "500 Internal Server Error")},
        {403, R"({"error":{"message":"Quota of plan exceeded"}})",
         "Service error: Quota of plan exceeded (Status: 403 Forbidden)"},
        {403, " {\"error\":{\"message\":\"  spaced \\\"quoted\\\"  \"}} \n",
         "Service error:   spaced \"quoted\"   (Status: 403 Forbidden)"},
        {502, R"({"error":{"message":"lost connection"}})", with(k_unavailable, "502 Bad Gateway")},
        {502, R"({"error":{"message":"Vault"}})", "Service error: Vault (Status: 502 Bad Gateway)"},
        {500, R"({"error":"plain"})", with(k_unavailable, "500 Internal Server Error")},
        {500, R"({"message":"no error key"})", with(k_unavailable, "500 Internal Server Error")},
        {500, R"({"error":{"message":5}})", with(k_unavailable, "500 Internal Server Error")},
        {500, "", with(k_unavailable, "500 Internal Server Error")},
        {500, R"({"error":{"message":"x"}} trailing)",
         with(k_unavailable, "500 Internal Server Error")},
        {500, "Unknown error", with(k_unavailable, "500 Internal Server Error")},
        {425, "x", with(k_unavailable, "425 <unknown status code>")},
        {201, "x", with(k_unavailable, "201 Created")},
    };
    for (const auto& c : cases) {
        CapturedConsole con;
        // The status is not checked for being an error: 201 gets the same treatment, and a code
        // without a known name, such as 425, is shown with a placeholder after the number.
        EXPECT_EQ(sanitize_error_message(c.status, c.body, con.console()), c.expected) << c.body;
        auto lines = con.lines();
        // One line per call, even for an empty body, and always on standard error, so the full
        // details reach the terminal and not the text returned to the user.
        ASSERT_EQ(lines.size(), 1u) << c.body;
        EXPECT_TRUE(lines[0].error);
        EXPECT_TRUE(
            lines[0].text.starts_with("[Azure API Client] Full error details (terminal only): "));
    }
}

// The details line repeats the body for the operator, with secret values replaced. The name before
// a value and the delimiter after it survive, so the line still shows which setting was involved.
TEST(AzureSanitizer, DetailsLineShowsBodyWithSecretsRedacted) {
    struct Case {
        std::string body;
        std::string shown;
    };
    // How far a redaction reaches depends on the form. In a connection string it stops at ";", in
    // a URL at "&", in JSON at the closing quote, and in an Authorization header at the end of the
    // line. Names must match closely: SharedAccessKeyName=n stays while SharedAccessKey=K3y= is
    // hidden, and "monkey" stays because it lacks the hyphen of "-key".
    const std::vector<Case> cases = {
        {"plain failure", "plain failure"},
        {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=c2VjcmV0a2V5==;EndpointSuffix="
         "x",
         "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=[REDACTED];EndpointSuffix=x"},
        {"Server=db;User Id=sa;Password=hunter2;", "Server=db;User Id=sa;Password=[REDACTED];"},
        {"https://a.blob/x?sv=2020&sig=abc%2Bdef&se=1",
         "https://a.blob/x?sv=2020&sig=[REDACTED]&se=1"},
        // Authorization-like headers lose their whole value, whatever the scheme.
        {"Authorization: Bearer eyJhbGciOi.abc.def", "Authorization: [REDACTED]"},
        {"Authorization: Basic dXNlcjpwYXNz\r\nHost: x", "Authorization: [REDACTED]\\r\\nHost: x"},
        {"authorization: SharedKey acct:c2lnbmF0dXJl", "authorization: [REDACTED]"},
        {"Proxy-Authorization: Digest username=\"u\", response=\"abc\"",
         "Proxy-Authorization: [REDACTED]"},
        {R"({"Authorization": "Token abc def"})", R"({"Authorization": "[REDACTED]"})"},
        // Key headers, by their "-key" ending.
        {"x-functions-key: fk_123==", "x-functions-key: [REDACTED]"},
        {"Ocp-Apim-Subscription-Key: 0123abcd", "Ocp-Apim-Subscription-Key: [REDACTED]"},
        {R"({"x-api-key":"k-1","monkey":"banana"})",
         R"({"x-api-key":"[REDACTED]","monkey":"banana"})"},
        {"https://f.net/api/x?subscription-key=abc&z=1",
         "https://f.net/api/x?subscription-key=[REDACTED]&z=1"},
        // "code=" and "sig=" in a URL; an error code in JSON stays readable.
        {"https://f.net/api/chat?code=Zm5rZXk=&clientId=default",
         "https://f.net/api/chat?code=[REDACTED]&clientId=default"},
        {R"({"error":{"code":"Throttled","url":"/x?a=1&sig=s1g&code=c0de"}})",
         R"({"error":{"code":"Throttled","url":"/x?a=1&sig=[REDACTED]&code=[REDACTED]"}})"},
        // Line breaks cannot end the console line or forge the next one.
        {"first\n[Azure API Client] forged\r\n", "first\\n[Azure API Client] forged\\r\\n"},
        {R"({"client_secret": "s3cr3t", "other": 1})",
         R"({"client_secret": "[REDACTED]", "other": 1})"},
        {"token was bearer abc123 here", "token was bearer [REDACTED] here"},
        {"Endpoint=sb://x/;SharedAccessKeyName=n;SharedAccessKey=K3y=",
         "Endpoint=sb://x/;SharedAccessKeyName=n;SharedAccessKey=[REDACTED]"},
    };
    for (const auto& c : cases) {
        CapturedConsole con;
        (void)sanitize_error_message(500, c.body, con.console());
        auto errors = con.errors();
        // Asserted before the index below. A body with line breaks must also give a single entry,
        // with each break shown as a backslash and a letter.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "[Azure API Client] Full error details (terminal only): " + c.shown);
    }
}

TEST(AzureSanitizer, DetailsLineIsCapped) {
    CapturedConsole con;
    // A long body of two-byte characters: the cut must not split one.
    std::string body;
    // 5000 characters of two bytes each make the 10000 bytes that the truncation marker reports.
    for (int i = 0; i < 5000; ++i)
        body += "\xC3\xA9";
    (void)sanitize_error_message(500, body, con.console());
    // at() throws when nothing was printed, which fails the test instead of reading past the end.
    const std::string line = con.errors().at(0);
    const std::string head = "[Azure API Client] Full error details (terminal only): ";
    ASSERT_TRUE(line.starts_with(head));
    const std::string shown = line.substr(head.size());
    const auto marker = shown.find(" ... [truncated, 10000 bytes in all]");
    ASSERT_NE(marker, std::string::npos);
    // The marker's offset is the number of body bytes kept: 4096, or 2048 whole characters. The
    // marker itself comes on top of that limit, and it gives the full size so a reader knows how
    // much was dropped.
    EXPECT_EQ(marker, 4096u);
    EXPECT_TRUE(records::is_valid_utf8(shown));
}

TEST(AzureBase64, Decoding) {
    struct Case {
        std::string text;
        // Whether this is set chooses the branch below. The empty text has a set but empty value,
        // so it must decode successfully to no bytes.
        std::optional<std::string> bytes;  // decoded, or
        std::string error;                 // the description after the fixed prefix
    };
    // Padding is required and blanks are not skipped. Offsets count from the start of the whole
    // text, and bytes are given in decimal: 10 is a line feed, 45 is "-". Unused low bits must be
    // zero: in "QR==", R is 17, binary 010001; its top two bits finish the byte and the remaining
    // 0001 is not zero, so symbol 82 at offset 1 is refused. "QQ==" passes because Q is 16, binary
    // 010000. Five symbols, as in "QUJDR", leave 6 bits over, too few for a byte.
    const std::vector<Case> cases = {
        {"", std::string(), ""},
        {"QQ==", std::string("A"), ""},
        {"QUI=", std::string("AB"), ""},
        {"QUJD", std::string("ABC"), ""},
        {"+/+/", std::string("\xfb\xff\xbf", 3), ""},
        {"QQ", std::nullopt, "Invalid padding"},
        {"QUI", std::nullopt, "Invalid padding"},
        {"QQ=", std::nullopt, "Invalid padding"},
        {"QQ===", std::nullopt, "Invalid padding"},
        {"QUJD=", std::nullopt, "Invalid padding"},
        {"QUJDR", std::nullopt, "Encoded text cannot have a 6-bit remainder."},
        {"QQ== ", std::nullopt, "Invalid byte 32, offset 4."},
        {"QUJD\nQUJD", std::nullopt, "Invalid byte 10, offset 4."},
        {"Q=Q=", std::nullopt, "Invalid byte 61, offset 1."},
        {"QR==", std::nullopt, "Invalid last symbol 82, offset 1."},
        {"QUJ=", std::nullopt, "Invalid last symbol 74, offset 2."},
        {"QUJD-A==", std::nullopt, "Invalid byte 45, offset 4."},
        {"QUJDRA==", std::string("ABCD"), ""},
        {"QUJDREU=", std::string("ABCDE"), ""},
        {"QUJDREVG", std::string("ABCDEF"), ""},
        {"QUJDQR==", std::nullopt, "Invalid last symbol 82, offset 5."},
        {"QUJDQUJ=", std::nullopt, "Invalid last symbol 74, offset 6."},
        {"QUJDQUJD=A==", std::nullopt, "Invalid byte 61, offset 8."},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message;
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(decoded.ok()) << c.text;
            EXPECT_EQ(decoded.error().message, "Failed to decode base64 file data: " + c.error)
                << c.text;
        }
    }
}

// Every byte value at every position of a group, against a plain encoder.
TEST(AzureBase64, DecodesLongTextsOfEveryLength) {
    // The expected text is built here by hand, so the decoder is not checked against an encoder
    // that might share its mistakes.
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The sizes cover each kind of ending: 768 is a multiple of 3 and needs no padding, 767 leaves
    // two bytes and one "=", and 769 and 100000 leave one byte and two "=".
    for (std::size_t size : {767u, 768u, 769u, 100'000u}) {
        std::string bytes(size, '\0');
        // 131 is odd, so i * 131 runs through all 256 byte values in every block of 256 positions;
        // adding i / 256 shifts each block so that it does not repeat the one before.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
        std::string text;
        for (std::size_t i = 0; i < size; i += 3) {
            const std::size_t n = std::min<std::size_t>(3, size - i);
            std::uint32_t group = 0;
            // Packs up to three bytes into 24 bits, the first one highest. Missing bytes count as
            // zero, and the k < n test also keeps the index inside the string.
            for (std::size_t k = 0; k < 3; ++k)
                group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
            // n bytes need n + 1 symbols, taken six bits at a time with shifts 18, 12, 6 and 0;
            // the rest is "=". With n = 1, k = 0 and 1 give symbols and k = 2 and 3 give "==".
            for (std::size_t k = 0; k < 4; ++k)
                text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
        auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded.ok()) << size << ": " << decoded.error().message;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), bytes) << size;
    }
}

// The base URL is normalised before it is judged, so the rules apply to the host that would really
// be called and not to the way it was typed.
TEST(AzureSettings, BaseUrlRules) {
    struct Case {
        std::string url;
        std::string expected;  // the base URL, or "! " and the reason
    };
    const std::vector<Case> cases = {
        {"https://api.example.com", "https://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://api.example.com:8443/base", "https://api.example.com:8443/base"},
        {"HTTPS://API.Example.com:443/base//", "https://api.example.com/base"},
        {"  https://api.example.com\n", "https://api.example.com"},
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
        {"http://127.45.3.2", "http://127.45.3.2"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://[::1]:9000", "http://[::1]:9000"},
        {"http://0x7f.1:9", "http://127.0.0.1:9"},
        // "\" ends the authority: the host is 127.0.0.1, which is where the calls go.
        {"http://127.0.0.1\\@evil.example", "http://127.0.0.1/@evil.example"},
        {"http://api.example.com", "! http is allowed only to a loopback address"},
        {"http://128.0.0.1", "! http is allowed only to a loopback address"},
        {"http://127.0.0.1.evil.com", "! http is allowed only to a loopback address"},
        {"http://localhost.evil.com", "! http is allowed only to a loopback address"},
        {"http://user@127.0.0.1", "! it must not hold user information"},
        {"https://:pw@api.example.com", "! it must not hold user information"},
        {"ftp://127.0.0.1", "! it must be an https URL"},
        {"https://api.example.com?x=1", "! it must not hold a query or fragment"},
        {"https://api.example.com/#", "! it must not hold a query or fragment"},
        {"not a url", "! relative URL without a base"},
        {"https://", "! empty host"},
        {"https://[::1", "! invalid IPv6 address"},
        {"https://[zz]", "! invalid IPv6 address"},
        {"https://[::1]:99999", "! invalid port number"},
        {"https://bad host", "! invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto result = validate_base_url(c.url);
        // Success and failure are folded into one string. An accepted URL starts with its scheme,
        // so it cannot be mistaken for a refusal, which starts with "! ".
        EXPECT_EQ(result ? result.value() : "! " + result.error().message, c.expected) << c.url;
    }
}

// Checks the text form of a random UUID: 32 hex digits and 4 hyphens, 36 characters in groups of
// 8, 4, 4, 4 and 12.
TEST(AzureRequestId, FreshVersionFourIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = make_request_id();
        // Asserted because the checks below index up to position 23.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        // The first digit of the third group is the version, 4 for random ids.
        EXPECT_EQ(id[14], '4');
        // The first digit of the fourth group carries the variant: its top two bits are 10, which
        // leaves binary 1000 to 1011, the digits 8, 9, a and b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id)
            EXPECT_TRUE(c == '-' || (std::isxdigit(c) && !std::isupper(c))) << id;
        seen.insert(id);
    }
    // A set drops duplicates, so a single repeated id would make it smaller than the number of
    // rounds.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace velto::azure
