// The bounded reader takes a file whole however its size was reported: the buffer
// follows what is read, not what the file claimed (a /proc file claims 0 bytes).
#include <gtest/gtest.h>

#include "platform/bounded_file.h"

namespace vandro {
namespace {

TEST(BoundedFile, ReadsWhatTheFileHoldsNotWhatItsSizeSaid) {
    std::string bytes;
    ASSERT_EQ(readRegularFile("/proc/self/status", 1 << 20, bytes), std::nullopt);
    EXPECT_EQ(bytes.rfind("Name:", 0), 0u);
    EXPECT_NE(bytes.find("\nVmPeak:"), std::string::npos);

    EXPECT_EQ(readRegularFile("/proc/self/status", 64, bytes), "larger than 64 bytes");
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace vandro
