#include "transfer/send_time.h"

#include "core/loop_entry.h"
#include "transfer/transfer.h"
#include "console/console.h"
#include "transfer/link.h"

namespace vandro {

namespace {

// Slots of 6 bytes, each text ended by '$' for the print-string function and
// padded with zero bytes.
constexpr int kSpeedNameSlot = 6;
constexpr char SpeedNameTable[kSpeedCount * kSpeedNameSlot + 1] =
    "110$\0\0"
    "300$\0\0"
    "450$\0\0"
    "600$\0\0"
    "710$\0\0"
    "1200$\0"
    "2400$\0"
    "4800$\0"
    "9600$\0"
    "19200$";
// The same speeds as numbers.
constexpr uint32_t SpeedRates[kSpeedCount] = {110, 300, 450, 600, 710, 1200, 2400, 4800, 9600, 19200};
// Records sent per minute at each speed, the acknowledgement turn-around included.
constexpr uint16_t RecordsPerMinute[kSpeedCount] = {5, 13, 20, 24, 30, 48, 96, 192, 320, 480};
// 960 / RecordsPerMinute: a remainder of records times this, over 16, is seconds.
constexpr uint8_t SecondsFactor[kSpeedCount] = {192, 74, 48, 40, 32, 20, 10, 5, 3, 2};

// The settings commands keep the index within the tables; a patched image might not.
int speedIndex(const Transfer& t) {
    const int index = t.cfg.modemSpeedIndex();
    return index < kSpeedCount ? index : kSpeedCount - 1;
}

}  // namespace

uint8_t nearestSpeedIndex(uint32_t bitsPerSecond) {
    auto distance = [bitsPerSecond](uint32_t rate) {
        return rate > bitsPerSecond ? rate - bitsPerSecond : bitsPerSecond - rate;
    };
    uint8_t nearest = 0;
    for (uint8_t index = 1; index < kSpeedCount; ++index)
        if (distance(SpeedRates[index]) < distance(SpeedRates[nearest])) nearest = index;
    return nearest;
}

void printSpeedName(Transfer& t) {
    printDollarText(t.console, std::string_view(&SpeedNameTable[speedIndex(t) * kSpeedNameSlot], kSpeedNameSlot));
    printText(t.console, " bps \r\n");
}

void printSendTime(Transfer& t) {
    const uint16_t records = t.fields.fileRecords;
    printText(t.console, "File open: ");
    printDecimal(t.console, records);
    if (t.cfg.showHexCounts()) {
        printText(t.console, " (");
        printHexWord(t.console, records);
        printText(t.console, "H)");
    }
    printText(t.console, " records\r\nSend time: ");
    const int index = speedIndex(t);
    const uint16_t minutes = records / RecordsPerMinute[index];
    const uint16_t remainder = records % RecordsPerMinute[index];
    printDecimal(t.console, minutes);
    printText(t.console, " mins, ");
    printDecimal(t.console, static_cast<uint16_t>(static_cast<uint16_t>(remainder * SecondsFactor[index]) >> 4));
    printText(t.console, " secs at ");
    printSpeedName(t);
    printUnlessQuiet(t, "To cancel: use CTL-X\r\n");
}

void printProgress(Transfer& t, std::string_view label, uint16_t count) {
    consoleOut(t.console, CR);
    printText(t.console, label);
    printDecimal(t.console, count);
    consoleOut(t.console, ' ');
    if (!t.cfg.showHexCounts()) return;
    consoleOut(t.console, '(');
    printHexWord(t.console, count);
    printText(t.console, "H) ");
}

}  // namespace vandro
