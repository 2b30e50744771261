/*
 * Recognises the escape sequence from the timing of the program's bytes, leaving a deadline in
 * due_ that any further byte cancels.
 */
#include "softmodem/soft_modem_escape.h"

namespace vandro::softmodem {

namespace {

constexpr int kEscapeLength = 3;
constexpr uint8_t kEscapeDisabledAbove = 127;

}  // namespace

void EscapeDetector::restart(Micros now) {
    lastByte_ = now;
    count_ = 0;
    due_ = kForever;
}

void EscapeDetector::take(uint8_t byte, Micros now, uint8_t escapeCharacter, Micros guardTime) {
    const Micros silence = now - lastByte_;
    lastByte_ = now;
    due_ = kForever;
    if (escapeCharacter > kEscapeDisabledAbove || byte != escapeCharacter) {
        count_ = 0;
        return;
    }
    // With a one-second guard and the last byte at 0 s, escape characters at 2.0, 2.2 and 2.4 s
    // count 1, 2, 3 and set due_ to 3.4 s. One that comes a full guard time late starts again at
    // 1.
    const bool closeToLast = guardTime == Micros{0} || silence < guardTime;
    if (count_ > 0 && closeToLast)
        ++count_;
    else if (silence >= guardTime)
        count_ = 1;
    else
        count_ = 0;
    if (count_ == kEscapeLength) {
        count_ = 0;
        due_ = now + guardTime;
    }
}

}  // namespace vandro::softmodem
