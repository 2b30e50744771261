// Line plumbing for the transfer tests: a bridge that joins the line ends of two
// vandro processes, and a seeded fault injector that flips bits, drops bytes and
// inserts bytes at set rates, for either direction of a relay.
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

struct NoiseRates {
    double flip = 0;    // a byte gets one bit flipped
    double drop = 0;    // a byte is lost
    double insert = 0;  // a random byte is put in before it
};

// A filter with its own random stream; faults counts what it did.
struct NoiseStats {
    std::atomic<int> faults{0};
};
ByteFilter noisyLine(unsigned seed, NoiseRates rates, std::shared_ptr<NoiseStats> stats = {});

}  // namespace vandro::e2e
