// A clock that moves only when told: guard times, pauses and time-outs then follow
// the test or the fuzzer's input instead of the machine.
#pragma once
#include <chrono>

#include "platform/clock.h"

namespace vandro::test {

class HandClock final : public Clock {
public:
    Micros now() override { return now_; }
    void advance(Micros by) { now_ += by; }

private:
    Micros now_{std::chrono::seconds(1000)};
};

}  // namespace vandro::test
