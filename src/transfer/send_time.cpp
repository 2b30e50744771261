#include "transfer/send_time.h"

#include "core/loop_entry.h"
#include "core/program.h"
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
int speedIndex(const Program& p) {
    const int index = p.cfg.modemSpeedIndex();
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

void printSpeedName(Program& p) {
    printDollarText(p.console, std::string_view(&SpeedNameTable[speedIndex(p) * kSpeedNameSlot], kSpeedNameSlot));
    printText(p.console, " bps \r\n");
}

void printSendTime(Program& p) {
    const uint16_t records = p.transfer.fields.fileRecords;
    printText(p.console, "File open: ");
    printDecimal(p.console, records);
    if (p.cfg.showHexCounts()) {
        printText(p.console, " (");
        printHexWord(p.console, records);
        printText(p.console, "H)");
    }
    printText(p.console, " records\r\nSend time: ");
    const int index = speedIndex(p);
    const uint16_t minutes = records / RecordsPerMinute[index];
    const uint16_t remainder = records % RecordsPerMinute[index];
    printDecimal(p.console, minutes);
    printText(p.console, " mins, ");
    printDecimal(p.console, static_cast<uint16_t>(static_cast<uint16_t>(remainder * SecondsFactor[index]) >> 4));
    printText(p.console, " secs at ");
    printSpeedName(p);
    printUnlessQuiet(p, "To cancel: use CTL-X\r\n");
}

void printProgress(Program& p, std::string_view label, uint16_t count) {
    consoleOut(p.console, CR);
    printText(p.console, label);
    printDecimal(p.console, count);
    consoleOut(p.console, ' ');
    if (!p.cfg.showHexCounts()) return;
    consoleOut(p.console, '(');
    printHexWord(p.console, count);
    printText(p.console, "H) ");
}

}  // namespace vandro
