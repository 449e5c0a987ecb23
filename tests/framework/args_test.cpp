/*
 * Checks how CommandArgs turns a command's payload into typed values, and the exact error texts
 * when it cannot. Small reader functions wrap the typed calls so that results of different types
 * come back as JSON and one table can drive them. For each row the loop builds a CommandArgs from
 * the command and payload, runs the row's reader on the key, and compares either the value or the
 * complete message. A second test compares addresses to show that views and members point into the
 * payload.
 */
#include <gtest/gtest.h>

#include <functional>

#include "framework/command_args.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace velto::fw {
namespace {

// Each reader answers its value as JSON (absent optional -> the text "<none>") or its error.
using Reader = std::function<Result<json>(const CommandArgs&, std::string_view)>;

template <class T>
json as_json(const std::optional<T>& value) {
    return value ? json(*value) : json("<none>");
}

// In a namespace of their own: names as short as `text` would shadow other tests' locals.
namespace readers {

// Pattern for the readers below: a failure is moved out and rewrapped, since the typed Result and
// Result<json> are different types, and only a success is turned into JSON. The error's text is
// passed on untouched, because the table compares it in full.
const Reader text = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.read<std::string>(k);
    if (!v)
        return std::move(v).error();
    return json(*v);
};
// There are two layers to unwrap: the Result says whether reading worked, the optional inside it
// whether a value was there. A missing key and a null both give a success with an empty optional,
// while a value of the wrong type is still an error.
const Reader optional_text = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.optional<std::string>(k);
    if (!v)
        return std::move(v).error();
    return as_json(*v);
};
// Needs no conversion, as the value already is JSON. Here null is a value like any other, so a key
// holding null succeeds and only a missing key fails.
const Reader value = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    return a.read<json>(k);
};
// Zero is the lower limit, so -1 is refused as an invalid value, whereas 2.5 is refused as an
// invalid type.
const Reader optional_u32 = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.optional<std::uint32_t>(k);
    if (!v)
        return std::move(v).error();
    return as_json(*v);
};
// The required form: null and a missing key both fail, with different texts, where the optional
// form below accepts either.
const Reader i32 = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.read<std::int32_t>(k);
    if (!v)
        return std::move(v).error();
    return json(*v);
};
const Reader optional_i32 = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.optional<std::int32_t>(k);
    if (!v)
        return std::move(v).error();
    return as_json(*v);
};
// One bad element fails the whole list: for "a" and 5 the error speaks of integer 5, not of the
// list, and no partial list is returned.
const Reader optional_texts = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.optional<std::vector<std::string>>(k);
    if (!v)
        return std::move(v).error();
    return as_json(*v);
};
// The range is checked per element, so 1 followed by 2147483648 fails on the second number. A text
// such as "1,2" is not split into numbers.
const Reader optional_i32s = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    auto v = a.optional<std::vector<std::int32_t>>(k);
    if (!v)
        return std::move(v).error();
    return as_json(*v);
};

// A record, read as the record readers read it (answered in its tree form).
const Reader metadata = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    // transform runs only on success and lets an error through as it is, so it does the work of
    // the explicit test in the readers above.
    return a.read<records::DocumentMetadata>(k).transform(
        [](records::DocumentMetadata&& m) { return records::to_json(std::move(m)); });
};
// A text left in the payload.
const Reader text_view = [](const CommandArgs& a, std::string_view k) -> Result<json> {
    // The view points into the payload, but the JSON made from it holds its own copy, so the
    // answer does not depend on the payload's lifetime.
    return a.read<std::string_view>(k).transform([](std::string_view v) { return json(v); });
};

}  // namespace readers

// One row of the table. An empty error marks a row that must succeed, and only then is expected
// looked at; a row that must fail leaves expected empty.
struct ArgCase {
    // Shown in failure messages to tell the rows apart, as many share the same command and key.
    const char* what;
    const char* command;
    const char* key;
    Reader read;
    Payload payload;
    json expected;      // when ok
    std::string error;  // when failing: the detail after the invalid-args prefix
};

// Takes any JSON tree despite its name: some rows pass an array or a bare string to show what
// happens when the payload has no members.
Payload obj(json tree) {
    return Payload(std::move(tree));
}

// Builds the part of the message that is common to the failures, so rows give only the detail. For
// a missing filePath the whole text is "invalid args `filePath` for command `get_file_extension`:
// command get_file_extension missing required key filePath".
std::string prefix(const ArgCase& c) {
    return std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
}

TEST(FrameworkCommandArgs, EveryKindWithItsTexts) {
    using namespace readers;
    // A payload of raw bytes has no keys at all. Even the optional readers must report that as an
    // error instead of treating the argument as absent.
    const Bytes raw{1, 2, 3};
    const std::vector<ArgCase> cases = {
        // text
        {"text", "get_file_extension", "filePath", text, obj({{"filePath", "a.pdf"}}), "a.pdf", ""},
        {"text missing",
         "get_file_extension",
         "filePath",
         text,
         obj(json::object()),
         {},
         "command get_file_extension missing required key filePath"},
        {"text null",
         "get_file_extension",
         "filePath",
         text,
         obj({{"filePath", nullptr}}),
         {},
         "invalid type: null, expected a string"},
        {"text number",
         "get_file_extension",
         "filePath",
         text,
         obj({{"filePath", 5}}),
         {},
         "invalid type: integer `5`, expected a string"},
        {"extra members ignored", "get_file_extension", "filePath", text,
         obj({{"filePath", "x"}, {"other", 1}}), "x", ""},
        {"payload no object",
         "get_file_extension",
         "filePath",
         text,
         obj(json::array({1})),
         {},
         "command get_file_extension missing required key filePath"},
        {"payload a string",
         "get_file_extension",
         "filePath",
         text,
         obj("filePath"),
         {},
         "command get_file_extension missing required key filePath"},
        {"text bytes",
         "get_file_extension",
         "filePath",
         text,
         Payload(raw),
         {},
         "command get_file_extension expected a value for key filePath but the IPC call used a "
         "bytes payload"},
        {"key case matters",
         "get_file_extension",
         "filePath",
         text,
         obj({{"filepath", "x"}}),
         {},
         "command get_file_extension missing required key filePath"},
        // optional text
        {"optional text", "llm_reset_conversation", "systemPrompt", optional_text,
         obj({{"systemPrompt", "p"}}), "p", ""},
        {"optional text absent", "llm_reset_conversation", "systemPrompt", optional_text,
         obj(json::object()), "<none>", ""},
        {"optional text null", "llm_reset_conversation", "systemPrompt", optional_text,
         obj({{"systemPrompt", nullptr}}), "<none>", ""},
        {"optional text wrong",
         "llm_reset_conversation",
         "systemPrompt",
         optional_text,
         obj({{"systemPrompt", true}}),
         {},
         "invalid type: boolean `true`, expected a string"},
        {"optional text bytes",
         "llm_reset_conversation",
         "systemPrompt",
         optional_text,
         Payload(raw),
         {},
         "command llm_reset_conversation expected a value for key systemPrompt but the IPC call "
         "used a bytes payload"},
        {"optional text, payload no object", "llm_reset_conversation", "systemPrompt",
         optional_text, obj(json::array()), "<none>", ""},
        // JSON value
        {"value null", "mcp_call_tool", "arguments", value, obj({{"arguments", nullptr}}), nullptr,
         ""},
        {"value object", "mcp_call_tool", "arguments", value, obj({{"arguments", {{"a", 1}}}}),
         json{{"a", 1}}, ""},
        {"value missing",
         "mcp_call_tool",
         "arguments",
         value,
         obj({{"name", "t"}}),
         {},
         "command mcp_call_tool missing required key arguments"},
        // optional u32
        {"u32 max", "search_web", "numResults", optional_u32, obj({{"numResults", 4294967295u}}),
         4294967295u, ""},
        {"u32 negative",
         "search_web",
         "numResults",
         optional_u32,
         obj({{"numResults", -1}}),
         {},
         "invalid value: integer `-1`, expected u32"},
        {"u32 too large",
         "search_web",
         "numResults",
         optional_u32,
         obj({{"numResults", 4294967296u}}),
         {},
         "invalid value: integer `4294967296`, expected u32"},
        {"u32 fraction",
         "search_web",
         "numResults",
         optional_u32,
         obj({{"numResults", 2.5}}),
         {},
         "invalid type: floating point `2.5`, expected u32"},
        {"u32 absent", "search_web", "numResults", optional_u32, obj(json::object()), "<none>", ""},
        {"u32 null", "search_web", "numResults", optional_u32, obj({{"numResults", nullptr}}),
         "<none>", ""},
        // i32
        {"i32", "delete_document", "documentId", i32, obj({{"documentId", 12}}), 12, ""},
        {"i32 string",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", "12"}}),
         {},
         "invalid type: string \"12\", expected i32"},
        {"i32 fraction",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", 12.5}}),
         {},
         "invalid type: floating point `12.5`, expected i32"},
        {"i32 whole float",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", 7.0}}),
         {},
         "invalid type: floating point `7.0`, expected i32"},
        {"i32 above",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", 2147483648u}}),
         {},
         "invalid value: integer `2147483648`, expected i32"},
        {"i32 below",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", -2147483649LL}}),
         {},
         "invalid value: integer `-2147483649`, expected i32"},
        {"i32 min", "delete_document", "documentId", i32, obj({{"documentId", -2147483648LL}}),
         -2147483648LL, ""},
        {"i32 null",
         "delete_document",
         "documentId",
         i32,
         obj({{"documentId", nullptr}}),
         {},
         "invalid type: null, expected i32"},
        {"i32 missing",
         "delete_document",
         "documentId",
         i32,
         obj(json::object()),
         {},
         "command delete_document missing required key documentId"},
        // optional i32
        {"optional i32", "query_documents", "maxResults", optional_i32, obj({{"maxResults", -3}}),
         -3, ""},
        {"optional i32 null", "query_documents", "maxResults", optional_i32,
         obj({{"maxResults", nullptr}}), "<none>", ""},
        {"optional i32 map",
         "query_documents",
         "maxResults",
         optional_i32,
         obj({{"maxResults", json::object()}}),
         {},
         "invalid type: map, expected i32"},
        // optional list of texts
        {"texts", "mcp_connect", "serverArgs", optional_texts, obj({{"serverArgs", {"a", "b"}}}),
         json{"a", "b"}, ""},
        {"texts element",
         "mcp_connect",
         "serverArgs",
         optional_texts,
         obj({{"serverArgs", {"a", 5}}}),
         {},
         "invalid type: integer `5`, expected a string"},
        {"texts not a list",
         "mcp_connect",
         "serverArgs",
         optional_texts,
         obj({{"serverArgs", json::object()}}),
         {},
         "invalid type: map, expected a sequence"},
        {"texts absent", "mcp_connect", "serverArgs", optional_texts, obj(json::object()), "<none>",
         ""},
        // optional list of i32
        {"i32s", "query_documents", "documentIds", optional_i32s, obj({{"documentIds", {1, -2}}}),
         json{1, -2}, ""},
        {"i32s out of range",
         "query_documents",
         "documentIds",
         optional_i32s,
         obj({{"documentIds", {1, 2147483648u}}}),
         {},
         "invalid value: integer `2147483648`, expected i32"},
        {"i32s text",
         "query_documents",
         "documentIds",
         optional_i32s,
         obj({{"documentIds", "1,2"}}),
         {},
         "invalid type: string \"1,2\", expected a sequence"},
        {"i32s bytes",
         "query_documents",
         "documentIds",
         optional_i32s,
         Payload(raw),
         {},
         "command query_documents expected a value for key documentIds but the IPC call used a "
         "bytes payload"},
        // a record: its own texts, behind the argument's
        {"record", "upload_document", "metadata", metadata,
         obj({{"metadata", {{"title", "t"}, {"yearPublished", 2021}}}}),
         json{{"title", "t"}, {"yearPublished", 2021}}, ""},
        {"record field",
         "upload_document",
         "metadata",
         metadata,
         obj({{"metadata", {{"title", "t"}, {"yearPublished", 2021.5}}}}),
         {},
         "invalid type: floating point `2021.5`, expected i32"},
        {"record missing field",
         "upload_document",
         "metadata",
         metadata,
         obj({{"metadata", json::object()}}),
         {},
         "missing field `title`"},
        {"record null",
         "upload_document",
         "metadata",
         metadata,
         obj({{"metadata", nullptr}}),
         {},
         "invalid type: null, expected struct DocumentMetadata"},
        // a text left in the payload
        {"text view", "upload_document", "fileBytesBase64", text_view,
         obj({{"fileBytesBase64", "QUJD"}}), "QUJD", ""},
        {"text view number",
         "upload_document",
         "fileBytesBase64",
         text_view,
         obj({{"fileBytesBase64", 1}}),
         {},
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        // The row's command name goes in because the error texts quote it, both in the prefix and
        // in the missing-key and bytes details.
        CommandArgs args(c.command, c.payload);
        auto read = c.read(args, c.key);
        // The expected error alone picks the branch, so a row that should fail but lacks its text
        // would be tested as a success.
        if (c.error.empty()) {
            // Asserted because the next line takes the value out. A wrong outcome ends the whole
            // test here, so later rows are not run until it is mended.
            ASSERT_TRUE(read.ok()) << c.what << ": " << read.error().message;
            EXPECT_EQ(*read, c.expected) << c.what;
        } else {
            // The streamed text is evaluated only when the assertion fails, and in that case a
            // value is there to be printed.
            ASSERT_FALSE(read.ok()) << c.what << " read " << records::dump_json(*read);
            // Compares the full message, so a change to the wording of either the prefix or the
            // detail shows up here.
            EXPECT_EQ(read.error().message, prefix(c) + c.error) << c.what;
        }
    }
}

// A text view and a member are the payload's own, not copies.
TEST(FrameworkCommandArgs, ViewsAreLeftInThePayload) {
    // Kept in a named variable for the whole test, since the view and the pointer obtained below
    // are good only as long as the payload lives.
    const Payload payload = obj({{"big", std::string(4096, 'x')}, {"data", {{"a", 1}}}});
    const json& tree = std::get<json>(payload);
    CommandArgs args("upload_document", payload);
    auto view = args.read<std::string_view>("big");
    ASSERT_TRUE(view.ok());
    // Compares where the characters lie, not what they are: a copy of the 4096 letters would have
    // equal text but another address.
    EXPECT_EQ(view->data(), tree["big"].get_ref<const std::string&>().data());
    auto member = args.member("data");
    ASSERT_TRUE(member.ok());
    // member answers a pointer to the node inside the tree, so a large argument can be inspected
    // without duplicating it.
    EXPECT_EQ(*member, &tree["data"]);
    // A missing member fails with the same text as a missing required key in read, and does not
    // answer a null pointer.
    EXPECT_EQ(args.member("gone").error().message,
              "invalid args `gone` for command `upload_document`: command upload_document missing "
              "required key gone");
}

}  // namespace
}  // namespace velto::fw
