// The serial driver: the 8250 register primitives with the program's waiting
// rules, and the time base every pause is derived from. Pauses are measured time:
// n polls of the short receive time-out last 100 ms * n / 2583, so clockSpeed keeps
// its effect (including the 16-bit wrap of scaleByClock).
#pragma once
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "platform/clock.h"

namespace vandro {

struct Program;

// Durations of the time base.
Micros receiveShortDuration(const Program& p);
Micros pollsToDuration(uint32_t polls);  // receiveShort's polls

bool isReceiveReady(Program& p);
uint8_t readData(Program& p);
bool isTransmitReady(Program& p);
void writeData(Program& p, uint8_t byte);

void waitTransmitReady(Program& p);
void sendByte(Program& p, uint8_t byte);
void flushReceiver(Program& p);
// One byte with bit 7 cleared, or nothing when the short time-out ran out.
std::optional<uint8_t> receiveShort(Program& p);
void quietDelay(Program& p, uint8_t units);
void settlePause(Program& p);
// Sleeps for a duration with nothing to watch.
void pauseFor(Program& p, Micros duration);

// The 8250 set up for the selected speed, 8N1, DTR and RTS on; the speed index the
// time-to-send estimate uses follows the line's.
void programUart(Program& p);
void sendBreak(Program& p);
void dropLine(Program& p);

}  // namespace vandro
