// Errors: the text is what the user sees; the kind is only for code that decides by it.

#include "records/result.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(Errors, KindTravelsWithTheErrorButNotIntoItsEquality) {
    EXPECT_EQ(fail("gone").kind, ErrorKind::none);
    EXPECT_EQ((Error{"gone"}).kind, ErrorKind::none);
    const Error timed_out = fail(ErrorKind::timed_out, "Write timed out");
    EXPECT_EQ(timed_out.kind, ErrorKind::timed_out);
    EXPECT_EQ(timed_out, fail("Write timed out"));
    EXPECT_NE(timed_out, fail(ErrorKind::timed_out, "Read timed out"));

    Result<void> failed = fail(ErrorKind::not_connected, "not connected");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::not_connected);
    Result<int> moved = std::move(failed).error();
    EXPECT_EQ(moved.error().kind, ErrorKind::not_connected);
}

}  // namespace
}  // namespace velto
