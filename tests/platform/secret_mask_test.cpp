// The one secret rule set: every name and form that one of the former three masks hid (the
// backend console's redaction, the tool client's JSON keys, its password options) is hidden.

#include "platform/secret_mask.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velto::platform {
namespace {

TEST(SecretMask, NamesFromEachFormerRuleSet) {
    struct Case {
        std::string_view name;
        SecretName kind;
    };
    const Case cases[] = {
        // the backend console's keys, whole words
        {"AccountKey", SecretName::secret},
        {"pwd", SecretName::secret},
        {"sig", SecretName::secret},
        {"client_secret", SecretName::secret},
        {"id_token", SecretName::secret},
        {"apiKey", SecretName::secret},
        {"Subscription-Key", SecretName::secret},
        {"x-functions-key", SecretName::secret},
        {"Authorization", SecretName::credential_header},
        {"proxy-authorization", SecretName::credential_header},
        {"code", SecretName::url_key},
        // the tool client's JSON keys: any name holding one of its words
        {"Password", SecretName::secret},
        {"userPassword", SecretName::secret},
        {"passwd", SecretName::secret},
        {"db_secret", SecretName::secret},
        {"sessionToken", SecretName::secret},
        // no secrets
        {"monkey", SecretName::none},
        {"key", SecretName::none},
        {"-key", SecretName::none},
        {"username", SecretName::none},
        {"SharedAccessKeyName", SecretName::none},
        {"error", SecretName::none},
        {"", SecretName::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secret_name(c.name), c.kind) << c.name;
        EXPECT_EQ(names_secret(c.name),
                  c.kind == SecretName::secret || c.kind == SecretName::credential_header)
            << c.name;
    }
}

TEST(SecretMask, OptionsFromEachFormerRuleSet) {
    struct Case {
        std::string_view arg;
        bool takes_next;                   // "--name value"
        std::optional<std::size_t> value;  // "--name=value": where the value starts
    };
    const Case cases[] = {
        {"--password", true, std::nullopt},  {"--PASSWORD", true, std::nullopt},
        {"--password=pw", false, 11},        {"--password=", false, 11},
        {"--api-key", true, std::nullopt},   {"--client_secret=s", false, 16},
        {"--username", false, std::nullopt}, {"--user=bob", false, std::nullopt},
        {"-p", false, std::nullopt},         {"password", false, std::nullopt},
        {"--", false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_secret_option(c.arg), c.takes_next) << c.arg;
        EXPECT_EQ(secret_option_value(c.arg), c.value) << c.arg;
    }
}

TEST(SecretMask, RedactsTextsFromEachFormerRuleSet) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        // the backend console's forms
        {"AccountName=acct;AccountKey=c2VjcmV0a2V5==;EndpointSuffix=x",
         "AccountName=acct;AccountKey=[REDACTED];EndpointSuffix=x"},
        {"Authorization: Basic dXNlcjpwYXNz\r\nHost: x", "Authorization: [REDACTED]\r\nHost: x"},
        {R"({"x-api-key":"k-1","monkey":"banana"})",
         R"({"x-api-key":"[REDACTED]","monkey":"banana"})"},
        {R"({"error":{"code":"Throttled","url":"/x?sig=s1g&code=c0de"}})",
         R"({"error":{"code":"Throttled","url":"/x?sig=[REDACTED]&code=[REDACTED]"}})"},
        {"token was bearer abc123 here", "token was bearer [REDACTED] here"},
        // the tool client's JSON keys and password options
        {R"({"userPassword": "hunter2", "user": "u"})",
         R"({"userPassword": "[REDACTED]", "user": "u"})"},
        {"session_token=abc; path=/", "session_token=[REDACTED]; path=/"},
        {"passwd: 'x y'", "passwd: '[REDACTED]'"},
        {"started with --password=Hunter2 --user bob",
         "started with --password=[REDACTED] --user bob"},
        // nothing secret
        {"plain failure: 42", "plain failure: 42"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(redact_secrets(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace velto::platform
