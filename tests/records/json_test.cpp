// The JSON layer: lossy UTF-8, the writer's escapes and number forms, parse_json, and depth.

#include "records/json.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "records/utf8.hpp"

namespace velto::records {
namespace {

TEST(RecordsUtf8, LossyConversionReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one replacement
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.input;
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
    }
}

TEST(RecordsUtf8, CompleteLengthHoldsBackOnlyAnUnfinishedCharacter) {
    struct Case {
        std::string_view chunk;
        std::size_t complete;
    };
    const Case cases[] = {
        {"abc", 3},
        {"ab\xC3", 2},  // first byte of a two-byte character
        {"ab\xC3\xA9", 4},
        {"a\xF0\x9F\x98", 1},  // three of four bytes
        {"a\xF0\x9F\x98\x80", 5},
        {"a\xE2\x82", 1},
        {"a\xFF", 2},      // invalid: passed on to be replaced
        {"a\xE0\x80", 3},  // cannot become valid
        {"\x80", 1},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_complete_length(c.chunk), c.complete) << c.chunk;
    // A character split across two chunks comes out whole.
    const std::string first = "caf\xC3", second = "\xA9!";
    const std::size_t keep = utf8_complete_length(first);
    EXPECT_EQ(utf8_lossy(first.substr(0, keep)) + utf8_lossy(first.substr(keep) + second),
              "caf\xC3\xA9!");
}

TEST(RecordsJson, WriterEscapes) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"say \"hi\"\n\x01", R"("say \"hi\"\n\u0001")"},
        {"\\ / \b\f\r\t", R"("\\ / \b\f\r\t")"},
        {std::string_view("\0\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        // invalid UTF-8 (file names, arguments) is repaired, never thrown on
        {"bad\xFF\"", "\"bad\xEF\xBF\xBD\\\"\""},
    };
    for (const Case& c : cases) {
        std::string out;
        write_string(out, c.input);
        EXPECT_EQ(out, c.expected) << c.input;
    }
}

TEST(RecordsJson, InvalidUtf8InATreeIsWrittenLossilyWhereNlohmannWouldThrow) {
    const json tree = {{"file", "report\xFF.pdf"}, {"list", {"\xE2\x82"}}};
    EXPECT_THROW((void)tree.dump(), json::type_error);
    EXPECT_EQ(dump_json(tree), "{\"file\":\"report\xEF\xBF\xBD.pdf\",\"list\":[\"\xEF\xBF\xBD\"]}");
    // The same through a record with a text field.
    ToolCallFunction function{.name = "open\xC0", .arguments = "{}"};
    EXPECT_EQ(to_text(function), "{\"name\":\"open\xEF\xBF\xBD\",\"arguments\":\"{}\"}");
}

TEST(RecordsJson, FloatForms) {
    struct Case {
        double value;
        std::string_view f64, f32;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, "0.0", "0.0"},
        {-0.0, "-0.0", "-0.0"},
        {1.0, "1.0", "1.0"},
        {0.87, "0.87", "0.87"},
        {2.5, "2.5", "2.5"},
        {1e-6, "1e-6", "0.000001"},
        {1e-5, "0.00001", "0.00001"},
        {1e-7, "1e-7", "1e-7"},
        {2.5e13, "25000000000000.0", "2.5e13"},
        {1e12, "1000000000000.0", "1000000000000.0"},
        {1e15, "1000000000000000.0", "1e15"},
        {1e16, "1e16", "1e16"},
        {123456.789, "123456.789", "123456.79"},
        {-1.5e300, "-1.5e300", "-inf"},
        {inf, "null", "null"},
        {-inf, "null", "null"},
        {std::nan(""), "null", "null"},
    };
    for (const Case& c : cases) {
        std::string f64, f32;
        write_f64(f64, c.value);
        write_f32(f32, narrow_to_f32(c.value));
        EXPECT_EQ(f64, c.f64) << c.value;
        if (c.f32 != "-inf")
            EXPECT_EQ(f32, c.f32) << c.value;
        else
            EXPECT_EQ(f32, "null");
    }
    // f32 text reads back to the same f32, and its tree form writes the same text.
    for (float f : {0.87f, 0.1f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 16777217.0f}) {
        std::string text;
        write_f32(text, f);
        float back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, f) << text;
        EXPECT_EQ(dump_json(f32_to_json(f)), text);
    }
    EXPECT_EQ(narrow_to_f32(1e39), std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow_to_f32(-1e39), -std::numeric_limits<float>::infinity());
}

TEST(RecordsJson, ParseJsonHoldsNumbersApartAndSortsKeys) {
    auto tree = parse_json(
        R"( {"b":1,"a":-2,"b":3.50,"c":[1e2,-0,18446744073709551615,18446744073709551616,-9223372036854775808]} )");
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    EXPECT_TRUE((*tree)["a"].is_number_integer());
    EXPECT_TRUE((*tree)["b"].is_number_float());
    EXPECT_TRUE((*tree)["c"][2].is_number_unsigned());
    EXPECT_TRUE((*tree)["c"][3].is_number_float());
    EXPECT_EQ(
        dump_json(*tree),
        R"({"a":-2,"b":3.5,"c":[100.0,-0.0,18446744073709551615,1.8446744073709552e19,-9223372036854775808]})");
}

TEST(RecordsJson, ParseJsonMessages) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1] [", "trailing characters at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\"}", "expected `:` at line 1 column 5"},
        {"[\"a\x80\"]", "invalid unicode code point at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"\n\n  nope", "expected ident at line 3 column 4"},
    };
    for (const Case& c : cases) {
        auto tree = parse_json(c.input);
        ASSERT_FALSE(tree.ok()) << c.input;
        EXPECT_EQ(tree.error().message, c.expected) << c.input;
    }
}

// Consuming its text, the reader gives the very tree and failures that reading a view gives,
// wherever the large string stands and whatever follows it.
TEST(RecordsJson, ParseJsonOwnedGivesTheSameTreesAndFailures) {
    const std::string big(200'000, 'q');
    const std::string quoted = "\"" + big + "\"";
    const std::vector<std::string> texts = {
        quoted,
        " " + quoted + " ",
        R"({"data":)" + quoted + R"(,"meta":{"title":"x"},"id":"r"})",
        R"({"meta":{"title":"x","file":)" + quoted + R"(},"n":1})",
        R"({"list":[1,)" + quoted + R"(,2]})",
        R"({"data":)" + quoted + R"(,"data":"later"})",
        R"({"data":"earlier","data":)" + quoted + "}",
        R"({"data":")" + big + R"(\n"})",
        R"({"small":"s","other":"t"})",
        R"({"data":)" + quoted + R"(,"bad":})",
        R"({"data":)" + quoted + "} x",
        R"({"data":")" + big + "\x80\"}",
    };
    for (const std::string& text : texts) {
        auto viewed = parse_json(text);
        auto owned = parse_json_owned(text);
        const std::string head = text.substr(0, 40);
        ASSERT_EQ(viewed.ok(), owned.ok()) << head;
        if (viewed.ok()) {
            EXPECT_TRUE(*owned == *viewed) << head;
        } else {
            EXPECT_EQ(owned.error().message, viewed.error().message) << head;
        }
    }
}

// A bound on values is exact and fails at the first value past it, the same whether the text is
// short enough that it cannot hold more (read at once) or is counted before its tree is built;
// it comes before a syntax failure further on, and a failure before it stays the text's own.
TEST(RecordsJson, ABoundOnValuesIsExactAndComesFirst) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string failure;  // "" when it reads
    };
    const Case cases[] = {
        {"[0,0]", 3, ""},
        {"[0,0,0]", 3, "more than 3 values at line 1 column 6"},
        {"[" + std::string(40, ' ') + "0, 0]", 3, ""},
        {"[" + std::string(40, ' ') + "0, 0, 0]", 3, "more than 3 values at line 1 column 48"},
        {R"({"a":[1],"b":{}})", 4, ""},
        {R"({"a":[1],"b":{}})", 3, "more than 3 values at line 1 column 14"},
        {R"(["","",{"k":null}])", 4, "more than 4 values at line 1 column 13"},
        {"[0,\n0,\n0]", 2, "more than 2 values at line 2 column 1"},
        {"[0,0,0,x", 3, "more than 3 values at line 1 column 6"},
        {"[x,0,0,0]", 3, "expected value at line 1 column 2"},
        {"[0,0,0]", any_number_of_values, ""},
    };
    for (const Case& c : cases) {
        for (const bool owned : {false, true}) {
            auto tree =
                owned ? parse_json_owned_bounded(c.text, c.max) : parse_json_bounded(c.text, c.max);
            const std::string what = c.text + (owned ? " (owned)" : "");
            if (c.failure.empty()) {
                ASSERT_TRUE(tree.ok()) << what << ": " << tree.error().message;
                EXPECT_TRUE(*tree == *parse_json(c.text)) << what;
            } else {
                ASSERT_FALSE(tree.ok()) << what;
                EXPECT_EQ(tree.error().message, c.failure) << what;
            }
        }
    }
}

// What a text that cannot be read whole was about: its member, as far as the text is
// well-formed up to and through it, and the last one of that name as the tree keeps it.
TEST(RecordsJson, AMemberOfABrokenTextIsReadAsFarAsTheTextGoes) {
    struct Case {
        std::string_view text;
        std::optional<json> id;
    };
    const Case cases[] = {
        {R"({"id":7,"cmd":"x","args":[1,,2]})", 7},
        {R"({"id":"a","args":{"k":tru}})", "a"},
        {R"( {"id":{"n":[1]},"args":)", json{{"n", {1}}}},
        {R"({"x":[{"id":1}],"id":2,"bad")", 2},
        {R"({"id":1,"id":2,"x":})", 2},
        {R"({"id":1 "cmd":"x"})", 1},
        {R"({"i\u0064":5,"x":})", 5},
        {R"({"args":[1,,2],"id":3})", std::nullopt},
        {R"({"id":01})", std::nullopt},
        {R"({"id":"\u12"})", std::nullopt},
        {"{\"id\":\"a\xff\"}", std::nullopt},  // well-formed, but no UTF-8
        {R"({"id":[0,0,0]})", std::nullopt},   // more values than the bound
        {R"({"id":[0,0]})", json{0, 0}},
        {R"([{"id":1}])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readable_member(c.text, "id", 3), c.id) << c.text;
    }
}

// Runs `work` on a thread with a 256 KiB stack: recursion on a million levels could not fit.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

constexpr std::size_t million = 1'000'000;

TEST(RecordsDeep, SkippingAMillionLevelsUsesNoStack) {
    std::string text = R"({"id":1,"title":"t","x":)";
    text.append(million, '[');
    text.append("{\"k\":[]}");
    text.append(million, ']');
    text.append(R"(,"totalChunks":2,"status":"s","createdAt":"c"})");
    std::string outcome;
    on_small_stack([&] {
        auto read = from_text<DocumentSummary>(text);
        outcome = read ? to_text(*read) : read.error().message;
    });
    EXPECT_EQ(outcome, R"({"id":1,"title":"t","totalChunks":2,"status":"s","createdAt":"c"})");

    // Unbalanced at the end: still an ordinary failure.
    std::string broken = R"({"x":)" + std::string(million, '[');
    on_small_stack([&] {
        auto read = from_text<DocumentSummary>(broken);
        outcome = read ? "read" : read.error().message;
    });
    EXPECT_EQ(outcome, "EOF while parsing a list at line 1 column " + std::to_string(million + 5));
}

TEST(RecordsDeep, ParseJsonStopsAtItsBudgetOnAMillionLevels) {
    const std::string text(million, '[');
    std::string outcome;
    on_small_stack([&] {
        auto tree = parse_json(text);
        outcome = tree ? "parsed" : tree.error().message;
    });
    EXPECT_EQ(outcome, "recursion limit exceeded at line 1 column 128");
}

TEST(RecordsDeep, WritingAndDestroyingAMillionLevelTreeUsesNoStack) {
    std::size_t written = 0;
    bool shape = false;
    on_small_stack([&] {
        json tree = json::array();
        for (std::size_t i = 1; i < million; ++i) {
            json outer = json::array();
            outer.push_back(std::move(tree));
            tree = std::move(outer);
        }
        const std::string text = dump_json(tree);
        written = text.size();
        shape = text.front() == '[' && text.back() == ']' && text[million - 1] == '[' &&
                text[million] == ']';
        // `tree` is destroyed here, on the small stack.
    });
    EXPECT_EQ(written, 2 * million);
    EXPECT_TRUE(shape);
}

}  // namespace
}  // namespace velto::records
