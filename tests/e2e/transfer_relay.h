// Line plumbing for the transfer tests and the soak benchmark: a bridge that joins
// two pty masters (the line ends of two programs), and a seeded fault injector for
// either direction of it that flips bits, drops, duplicates and inserts bytes (random
// ones or the protocol's own), loses bursts and stalls the line, each at its rate.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vandro::e2e {

using ByteFilter = std::function<std::string(const std::string&)>;

// Copies what arrives on each fd to the other one (pty masters), through the
// filters, until destroyed.
class LineBridge {
public:
    LineBridge(int a, int b, ByteFilter aToB = {}, ByteFilter bToA = {});
    ~LineBridge();
    LineBridge(const LineBridge&) = delete;
    LineBridge& operator=(const LineBridge&) = delete;

private:
    void run();
    int a_, b_;
    ByteFilter aToB_, bToA_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// Chances per byte. A rate left at 0 draws nothing from the random stream, so a
// seed gives the same faults whatever kinds are added later.
struct NoiseRates {
    double flip = 0;       // a byte gets one bit flipped
    double drop = 0;       // a byte is lost
    double insert = 0;     // a random byte is put in before it
    double duplicate = 0;  // a byte arrives twice
    double protocol = 0;   // one of SOH EOT ACK NAK CAN 'C' is put in before it
    double burst = 0;      // this byte and up to 63 after it are lost
    double stall = 0;      // the line stops for 50-1500 ms before the byte
};

// A filter with its own random stream; faults counts what it did.
struct NoiseStats {
    std::atomic<int> faults{0};
};
ByteFilter noisyLine(unsigned seed, NoiseRates rates, std::shared_ptr<NoiseStats> stats = {});

}  // namespace vandro::e2e
