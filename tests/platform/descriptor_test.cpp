// An owned descriptor is closed exactly once, by whoever holds it last; writeAll
// delivers a block whole through a descriptor that takes it in parts, and says why
// when it cannot.
#include "platform/descriptor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace vandro {
namespace {

using namespace std::chrono_literals;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

struct Pipe {
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            reader.reset(fds[0]);
            writer.reset(fds[1]);
        }
    }
    UniqueFd reader;
    UniqueFd writer;
};

TEST(UniqueFd, ClosesOnceWhateverWayItsDescriptorTravels) {
    Pipe pipe;
    const int number = pipe.reader.get();
    ASSERT_TRUE(isOpen(number));
    {
        UniqueFd moved(std::move(pipe.reader));
        EXPECT_FALSE(pipe.reader.valid());
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), number);
        EXPECT_TRUE(isOpen(number));
    }
    EXPECT_FALSE(isOpen(number));

    const int writer = pipe.writer.get();
    const int released = pipe.writer.release();
    EXPECT_EQ(released, writer);
    EXPECT_FALSE(pipe.writer.valid());
    EXPECT_TRUE(isOpen(released));
    UniqueFd again(released);
    again.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(isOpen(released));
    EXPECT_TRUE(again.close());
    EXPECT_FALSE(again.valid());
    EXPECT_TRUE(again.close());
}

// A pipe takes a few KiB at a time, so a large block goes in many short writes with
// waits for room between them; the reader sees every byte in order.
TEST(WriteAll, DeliversABlockWholeThroughADescriptorThatTakesItInParts) {
    Pipe pipe;
    ASSERT_EQ(fcntl(pipe.writer.get(), F_SETFL, O_NONBLOCK), 0);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    std::string got;
    std::thread reader([&] {
        char chunk[1000];
        ssize_t n;
        while ((n = read(pipe.reader.get(), chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
    });
    const WriteResult result = writeAll(pipe.writer.get(), block.data(), block.size());
    pipe.writer.reset();
    reader.join();
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.written, block.size());
    EXPECT_TRUE(got == block);
}

TEST(WriteAll, SaysWhyAndHowFarWhenTheDescriptorWillNotTakeTheBlock) {
    Pipe stalled;
    ASSERT_EQ(fcntl(stalled.writer.get(), F_SETFL, O_NONBLOCK), 0);
    const int capacity = fcntl(stalled.writer.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string block(static_cast<size_t>(capacity) * 2, 'x');
    const WriteResult timedOut = writeAll(stalled.writer.get(), block.data(), block.size(), 20ms);
    EXPECT_EQ(timedOut.error, ETIMEDOUT);
    EXPECT_EQ(timedOut.written, static_cast<size_t>(capacity));

    const UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    const WriteResult noSpace = writeAll(full.get(), "abc", 3);
    EXPECT_EQ(noSpace.error, ENOSPC);
    EXPECT_EQ(noSpace.written, 0u);

    const UniqueFd readOnly(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(writeAll(readOnly.get(), "abc", 3).error, EBADF);
    EXPECT_TRUE(writeAll(readOnly.get(), "", 0).ok());
}

}  // namespace
}  // namespace vandro
