// The time-to-send message of a file opened for sending, the speed names that the
// settings commands print too, and the record counts of the progress lines.
#pragma once
#include <cstdint>
#include <string_view>

namespace vandro {

struct Transfer;

inline constexpr int kSpeedCount = 10;

// The table speed nearest to a rate (the lower of two as near); 19200 above the table.
uint8_t nearestSpeedIndex(uint32_t bitsPerSecond);
// "File open: ", the size in records, the send time at modemSpeedIndex's speed.
void printSendTime(Transfer& t);
// The name of the speed at modemSpeedIndex, then " bps ", CR, LF.
void printSpeedName(Transfer& t);
// A progress line: CR, the label, the count in decimal, a space, and with
// showHexCounts "(", four hexadecimal digits, "H) ". Not ended.
void printProgress(Transfer& t, std::string_view label, uint16_t count);

}  // namespace vandro
