/*
 * Matches a hex header one byte per call, so it may arrive split anywhere. matched_ holds the
 * position between calls, first within the fixed prefix, then among the digits packed into raw_.
 * The last digit hands over to checked(), which tests the CRC before the type.
 */
#include "protocol/zmodem_trigger.h"

#include "protocol/crc.h"
#include "protocol/zmodem_frames.h"

namespace vandro::protocol {

namespace {

constexpr int kPrefix = 4;  // "**", ZDLE, 'B'
constexpr int kDigits = 14;

int lowerHexValue(uint8_t byte) {
    const uint8_t c = byte & 0x7F;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

ZmodemTrigger::Found ZmodemTrigger::take(uint8_t byte) {
    static constexpr uint8_t kStart[kPrefix] = {zmodem::kZpad, zmodem::kZpad, zmodem::kZdle, 'B'};
    if (matched_ < kPrefix) {
        if (byte == kStart[matched_]) {
            ++matched_;
        } else {
            // Three stars are two stars and one more; anything else starts over.
            matched_ = (matched_ == 2 && byte == zmodem::kZpad) ? 2 : (byte == zmodem::kZpad ? 1 : 0);
        }
        return Found::nothing;
    }
    const int value = lowerHexValue(byte);
    if (value < 0) {
        // The refused byte may itself open the next header, so a star counts as its first.
        matched_ = byte == zmodem::kZpad ? 1 : 0;
        return Found::nothing;
    }
    const int digit = matched_ - kPrefix;
    // High digit first: '0' then '1' give 0x01. The even digit overwrites the whole byte, so
    // leftovers of an abandoned header need no clearing.
    raw_[digit / 2] = static_cast<uint8_t>(digit % 2 == 0 ? value << 4 : raw_[digit / 2] | value);
    if (++matched_ < kPrefix + kDigits) return Found::nothing;
    matched_ = 0;
    return checked();
}

ZmodemTrigger::Found ZmodemTrigger::checked() {
    // The CRC arrives high byte first: 0x12, 0x34 compare as 0x1234.
    if (crc16(raw_, 5) != (raw_[5] << 8 | raw_[6])) return Found::nothing;
    const auto type = static_cast<zmodem::FrameType>(raw_[0]);
    if (type == zmodem::FrameType::receiverInit) return Found::receiverWaits;
    const bool plainStart = raw_[1] == 0 && raw_[2] == 0 && raw_[3] == 0 && raw_[4] == 0;
    if (type == zmodem::FrameType::requestInit && plainStart) return Found::senderStarted;
    return Found::nothing;
}

}  // namespace vandro::protocol
