// Time for the whole program: one monotonic clock in microseconds.
// The real clock is the steady clock; the simulated world supplies a virtual one.
#pragma once
#include <chrono>
#include <cstdint>

namespace vandro {

using Micros = std::chrono::microseconds;
inline constexpr Micros kForever = Micros::max();

class Clock {
public:
    virtual ~Clock() = default;
    virtual Micros now() = 0;
};

class SteadyClock final : public Clock {
public:
    Micros now() override {
        return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace vandro
