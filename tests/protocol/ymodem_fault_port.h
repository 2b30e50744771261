// A port that damages what arrives, as a noisy line does: bits flipped, bytes lost,
// doubled or made up, from a seeded generator so that a failing run can be repeated.
#pragma once
#include <algorithm>
#include <random>
#include <vector>

#include "protocol/port.h"

namespace vandro::protocol::test {

struct Faults {
    unsigned seed = 1;
    double flip = 0;    // per byte: one bit of it inverted
    double drop = 0;    // per byte: lost
    double twice = 0;   // per byte: arrives twice
    double insert = 0;  // per byte: a made-up byte before it
};

class FaultPort final : public Port {
public:
    FaultPort(Port& line, const Faults& faults) : line_(line), faults_(faults), random_(faults.seed) {}

    size_t receive(uint8_t* into, size_t most, Micros deadline) override {
        return faulted(into, most, [&](uint8_t* bytes, size_t count) { return line_.receive(bytes, count, deadline); });
    }
    size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) override {
        return faulted(into, most,
                       [&](uint8_t* bytes, size_t count) { return line_.receiveAfterStop(bytes, count, deadline); });
    }
    void send(const uint8_t* bytes, size_t count) override { line_.send(bytes, count); }
    void flush() override { line_.flush(); }
    void purge() override { line_.purge(); }
    void giveBack(const uint8_t* bytes, size_t count) override { line_.giveBack(bytes, count); }
    Micros now() override { return line_.now(); }
    Interruption interruption() override { return line_.interruption(); }

private:
    // What the line brings, with the faults applied.
    template <typename Read>
    size_t faulted(uint8_t* into, size_t most, Read read) {
        if (most < 3) return read(into, most);
        // Each byte becomes three at most, so a third of `most` is taken from the line.
        scratch_.resize(most / 3);
        for (;;) {
            const size_t got = read(scratch_.data(), scratch_.size());
            if (got == 0) return 0;
            size_t out = 0;
            for (size_t i = 0; i < got; ++i) {
                uint8_t byte = scratch_[i];
                if (chance(faults_.drop)) continue;
                if (chance(faults_.insert)) into[out++] = static_cast<uint8_t>(random_());
                if (chance(faults_.flip)) byte ^= static_cast<uint8_t>(1u << (random_() % 8));
                into[out++] = byte;
                if (chance(faults_.twice)) into[out++] = byte;
            }
            if (out > 0) return out;
        }
    }
    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < p; }

    Port& line_;
    Faults faults_;
    std::mt19937 random_;
    std::vector<uint8_t> scratch_;
};

}  // namespace vandro::protocol::test
