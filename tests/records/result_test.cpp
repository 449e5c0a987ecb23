// Errors: the text is what the user sees; the kind is only for code that decides by it.

#include "records/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velto {
namespace {

// Checks how an error, and a result holding either a value or an error, behave when compared,
// chained and returned early. Small functions such as parse and positive supply predictable
// failures, chains or VELTO_TRY carry them onward, and shown flattens most outcomes to text that
// tables can compare. Call counters and captured variables reveal whether a step ran. The tests
// share no mutable state, so they can run in any order.
TEST(Errors, KindTravelsWithTheErrorButNotIntoItsEquality) {
    EXPECT_EQ(fail("gone").kind, ErrorKind::none);
    EXPECT_EQ((Error{"gone"}).kind, ErrorKind::none);
    const Error timed_out = fail(ErrorKind::timed_out, "Write timed out");
    EXPECT_EQ(timed_out.kind, ErrorKind::timed_out);
    // The right side has kind none, yet the two are equal because the messages match. A test that
    // cares about the kind has to check it separately.
    EXPECT_EQ(timed_out, fail("Write timed out"));
    EXPECT_NE(timed_out, fail(ErrorKind::timed_out, "Read timed out"));

    Result<void> failed = fail(ErrorKind::not_connected, "not connected");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::not_connected);
    // The error leaves a void result and becomes an int result, so its kind has to survive the
    // change of value type.
    Result<int> moved = std::move(failed).error();
    EXPECT_EQ(moved.error().kind, ErrorKind::not_connected);
}

// What a Result<std::string> holds, as one text: "ok:<value>" or "error:<message>".
std::string shown(const Result<std::string>& r) {
    return r ? "ok:" + r.value() : "error:" + r.error().message;
}
std::string shown(const Result<void>& r) {
    return r ? "ok" : "error:" + r.error().message;
}

Result<int> parse(const std::string& text) {
    // Emptiness needs its own check: find_first_not_of returns npos for an empty string, which
    // would let it reach std::stoi and throw. Signs and spaces are refused too, so "-1" is an
    // error.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return fail("not a number: " + text);
    return std::stoi(text);
}
Result<std::string> positive(int n) {
    if (n <= 0)
        return fail("not positive");
    return std::to_string(n);
}

// The steps a chain may take after a Result<int>, each ending in a Result<std::string>.
Result<std::string> then_positive(Result<int> r) {
    return std::move(r).and_then(positive);
}
Result<std::string> transformed(Result<int> r) {
    return r.transform([](int n) { return "#" + std::to_string(n); });
}
Result<std::string> or_else_value(Result<int> r) {
    // The lambda names its return type because a bare 7 would be deduced as int, not as a result.
    // The replacement still goes through positive, giving "ok:7".
    return std::move(r).or_else([](const Error&) -> Result<int> { return 7; }).and_then(positive);
}
Result<std::string> or_else_error(Result<int> r) {
    // Only errors already present before or_else get the "outer: " prefix. An input of 0 fails
    // later, in positive, and keeps its plain "not positive".
    return r.or_else([](Error e) { return fail("outer: " + e.message); }).and_then(positive);
}

TEST(Results, ChainAsExpectedDoes) {
    const struct {
        Result<std::string> (*step)(Result<int>);
        Result<int> input;
        const char* expected;
    } cases[] = {
        {then_positive, 3, "ok:3"},
        {then_positive, 0, "error:not positive"},
        {then_positive, fail("gone"), "error:gone"},
        {transformed, 3, "ok:#3"},
        {transformed, fail("gone"), "error:gone"},
        {or_else_value, 3, "ok:3"},
        {or_else_value, fail("gone"), "ok:7"},
        {or_else_error, 0, "error:not positive"},
        {or_else_error, fail("gone"), "error:outer: gone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.step(c.input)), c.expected);
}

TEST(Results, AStepAfterAnErrorIsNotCalledAndTheErrorKeepsItsKind) {
    int calls = 0;
    const Result<int> failed = fail(ErrorKind::timed_out, "late");
    const auto chained =
        failed.and_then([&](int n) -> Result<int> { return ++calls + n; }).transform([&](int n) {
            return ++calls + n;
        });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(chained.error().kind, ErrorKind::timed_out);
    EXPECT_EQ(Result<int>(1).or_else([&](const Error&) -> Result<int> { return ++calls; }).value(),
              1);
    // Had the handler run, it would also have returned 1, so only this count shows that it was
    // skipped.
    EXPECT_EQ(calls, 0);
}

TEST(Results, VoidAndMoveOnlyValuesChainToo) {
    // A value that cannot be copied is moved through an rvalue chain.
    auto owned = Result<std::unique_ptr<int>>(std::make_unique<int>(4))
                     .and_then([](std::unique_ptr<int> p) -> Result<std::unique_ptr<int>> {
                         *p += 1;
                         return p;
                     })
                     .transform([](std::unique_ptr<int> p) { return *p; });
    EXPECT_EQ(owned.value(), 5);

    int seen = 0;
    // A function that returns nothing turns the chain into a Result<void>; seen is the evidence
    // that it ran.
    const Result<void> done = Result<int>(2).transform([&](int n) { seen = n; });
    EXPECT_EQ(shown(done), "ok");
    EXPECT_EQ(seen, 2);
    // A default-constructed Result<void> is a success, and its steps take no argument.
    const Result<void> nothing;
    EXPECT_EQ(shown(nothing.and_then([] { return positive(1); })), "ok:1");
    EXPECT_EQ(shown(nothing.transform([] { return std::string("made"); })), "ok:made");
    const Result<void> failed = fail("broken");
    EXPECT_EQ(shown(failed.and_then([] { return positive(1); })), "error:broken");
    EXPECT_EQ(shown(failed.or_else([](const Error&) { return Result<void>(); })), "ok");
}

// The propagation macro, in both its forms: a value declared, a result only checked.
Result<std::string> doubled_sum(const std::string& a, const std::string& b) {
    VELTO_TRY(x, parse(a));
    VELTO_TRY(y, parse(b));
    // This form checks the sum and drops the text. For "4" and "0" the sum 4 passes, though
    // all_positive refuses the 0.
    VELTO_TRY(positive(x + y));
    return std::to_string(2 * (x + y));
}
Result<void> all_positive(const std::string& a, const std::string& b) {
    VELTO_TRY(x, parse(a));
    VELTO_TRY(positive(x));
    // The macro is the unbraced body of an if with an else, so it must expand to a single
    // statement. An empty b takes the positive(0) branch, which always fails, and is never parsed.
    if (b.empty())
        VELTO_TRY(positive(0));
    else
        VELTO_TRY(parse(b).and_then(positive));
    return {};
}

TEST(Results, TryPassesTheFirstErrorOn) {
    const struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* checked;
    } cases[] = {
        {"2", "3", "ok:10", "ok"},
        {"x", "3", "error:not a number: x", "error:not a number: x"},
        {"2", "y", "error:not a number: y", "error:not a number: y"},
        {"0", "0", "error:not positive", "error:not positive"},
        {"4", "", "error:not a number: ", "error:not positive"},
        {"4", "0", "ok:8", "error:not positive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(doubled_sum(c.a, c.b)), c.sum) << c.a << " " << c.b;
        EXPECT_EQ(shown(all_positive(c.a, c.b)), c.checked) << c.a << " " << c.b;
    }
}

// A layer with an error of its own (the HTTP client's): the error's members reach the caller
// through every step, not only a text.
struct Stage {
    std::string what;
    bool timed_out = false;
};

Result<int, Stage> fetched(int status) {
    if (status == 0)
        return Stage{"no answer", true};
    return status;
}

// Either fetch can fail: 0 stops at the macro, while 100 passes it and becomes 0 for the second
// call. With 300 the second call gets 200.
Result<std::string, Stage> body_of(int status) {
    VELTO_TRY(got, fetched(status));
    return fetched(got - 100).transform([](int code) { return std::to_string(code); });
}

TEST(Results, AnErrorTypeOfItsOwnTravelsThroughEveryStep) {
    const auto ok = body_of(300);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "200");
    for (int status : {0, 100}) {
        const auto failed = body_of(status);
        ASSERT_FALSE(failed) << status;
        EXPECT_EQ(failed.error().what, "no answer");
        EXPECT_TRUE(failed.error().timed_out);
    }
    // fetched(0) fails, so the lambda is skipped and the Stage moves from an int result to a void
    // one.
    const Result<void, Stage> done = fetched(0).and_then([](int) { return Result<void, Stage>(); });
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().timed_out);
}

}  // namespace
}  // namespace velto
