// The bounded reader takes a file whole however its size was reported: the buffer
// follows what is read, not what the file claimed (a /proc file claims 0 bytes).
#include <gtest/gtest.h>

#include "platform/bounded_file.h"

namespace vandro {
namespace {

TEST(BoundedFile, ReadsWhatTheFileHoldsNotWhatItsSizeSaid) {
    const Result<std::string> bytes = readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->rfind("Name:", 0), 0u);
    EXPECT_NE(bytes->find("\nVmPeak:"), std::string::npos);

    const Result<std::string> tooLarge = readRegularFile("/proc/self/status", 64);
    EXPECT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error(), "larger than 64 bytes");
}

}  // namespace
}  // namespace vandro
