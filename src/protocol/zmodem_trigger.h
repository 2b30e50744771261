// Spotting a ZMODEM session the remote side starts, in the bytes the terminal shows.
//
// The pattern is a whole hex header: "**", ZDLE, 'B', then fourteen hex digits (the
// type, four data bytes and the CRC-16 of those five bytes), with the digits' eighth
// bit ignored. Type 00 with data 00000000 is a sender's ZRQINIT ("**\x18B00"...), and
// type 01 is a receiver's ZRINIT ("**\x18B01"...); anything else, a ZRQINIT that asks
// to run a command, or a header whose CRC does not match, starts nothing. Text would
// need a CAN between two stars and fourteen digits that check to look like one.
#pragma once
#include <cstdint>

namespace vandro::protocol {

class ZmodemTrigger {
public:
    enum class Found { nothing, senderStarted, receiverWaits };

    // Each byte the terminal received, in order.
    Found take(uint8_t byte);

private:
    Found checked();

    int matched_ = 0;  // bytes of the header seen so far
    uint8_t raw_[7] = {};
};

}  // namespace vandro::protocol
