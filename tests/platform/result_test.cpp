// A failure never passes for a value: asking it for one stops the program with the
// message it carries, so a caller that forgot to look cannot go on with a default.
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vandro {
namespace {

Result<std::unique_ptr<int>> made(bool works) {
    if (!works) return Failure{"cannot open /dev/x: No such file or directory"};
    return std::make_unique<int>(7);
}

TEST(Result, HoldsAValueOrTheMessageAndNeverBoth) {
    Result<std::unique_ptr<int>> value = made(true);
    ASSERT_TRUE(value.ok());
    EXPECT_TRUE(value.error().empty());
    const std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 7);

    const Result<std::unique_ptr<int>> failure = made(false);
    EXPECT_FALSE(failure);
    EXPECT_EQ(failure.error(), "cannot open /dev/x: No such file or directory");
    EXPECT_DEATH(static_cast<void>(failure.value()), "no value: cannot open /dev/x");

    EXPECT_TRUE(Result<void>().ok());
    const Result<void> refused = Failure{"no room"};
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no room");
}

}  // namespace
}  // namespace vandro
