// A clock the modem targets move by hand, so that guard times and pauses follow the
// input instead of the machine.
#pragma once
#include <chrono>

#include "platform/clock.h"

namespace vandro {

class FuzzClock final : public Clock {
public:
    Micros now() override { return now_; }
    void advance(Micros by) { now_ += by; }

private:
    Micros now_{std::chrono::seconds(1000)};
};

}  // namespace vandro
