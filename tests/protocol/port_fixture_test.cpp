/*
 * Checks that bytes sent on one end of a socket pair come out at the other.
 */
#include "port_fixture.h"

#include <gtest/gtest.h>

namespace vandro::protocol::test {
namespace {

TEST(PortFixture, BytesCrossTheSocketPairAndAReadEndsAtItsDeadline) {
    auto [a, b] = socketPair();
    FdPort left(a), right(b);
    const uint8_t hello[] = {'h', 'i'};
    left.send(hello, 2);
    uint8_t got[8];
    ASSERT_EQ(right.receive(got, sizeof got, right.now() + Micros(500000)), 2u);
    EXPECT_EQ(got[0], 'h');
    // Both bytes are already taken, so this wait runs its full 100 ms.
    EXPECT_EQ(right.receive(got, sizeof got, right.now() + Micros(100000)), 0u);
}

}  // namespace
}  // namespace vandro::protocol::test
