// The streaming protocols (YMODEM, YMODEM-g, ZMODEM) meet the program here: the line
// through the serial driver as their port, the console as their view, and the drives
// as the source and sink of their files. The engines themselves know nothing of any
// of these (protocol/).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "protocol/port.h"
#include "transfer/transfer.h"

namespace vandro {

// The line as a port. CTL-X typed, a carrier the line reports lost and an ending
// signal become the port's interruption, which the engine answers with its cancel;
// the signal is handed on (endingSignal) once the engine has returned.
class LinePort final : public protocol::Port {
public:
    explicit LinePort(Transfer& t) : t_(t) {}

    size_t receive(uint8_t* into, size_t most, Micros deadline) override;
    // The line alone, keys left for later; nothing once the program is asked to end.
    size_t receiveAfterStop(uint8_t* into, size_t most, Micros deadline) override;
    void send(const uint8_t* bytes, size_t count) override;
    void flush() override;
    void purge() override;
    // Back to the serial driver: terminal mode shows them next.
    void giveBack(const uint8_t* bytes, size_t count) override;
    Micros now() override;
    protocol::Interruption interruption() override;

    // A fault of our own side (a file that cannot be read) stops the transfer as a
    // cancel does: the remote side is told rather than sent a short file.
    void stopForLocalFault() { stopped_ = protocol::Interruption::userCancel; }
    // The ending signal that came during the transfer, if one did.
    std::optional<int> endingSignal() const { return signal_; }

private:
    // Keys, carrier: looked at on every wait, and at most every few milliseconds while
    // bytes flow without one.
    void lookAround(bool waiting);
    size_t receiveWithin(uint8_t* into, size_t most, Micros deadline, bool stopsAtInterruption);

    Transfer& t_;
    protocol::Interruption stopped_ = protocol::Interruption::none;
    std::optional<int> signal_;
    Micros lastLook_{0};
};

// The console as the transfer's view: the block count line as the classic transfer
// shows it, with bytes, rate and time left; the engine's notices on lines of their
// own. Nothing but notices under the Q option.
class ConsoleView final : public protocol::View {
public:
    ConsoleView(Transfer& t, std::string_view verb) : t_(t), verb_(verb) {}

    void progress(uint32_t blocks, uint64_t bytes, std::optional<uint64_t> total) override;
    void notice(std::string_view text) override;
    // A new file: the rate and time left start again.
    void beginFile();
    // The file is done: its last count is shown (it may not have been yet), and
    // nothing more until the next file begins.
    void endFile();
    // The bytes of the file the drive has taken so far: the count line never shows
    // fewer, however seldom the engine reports.
    void bytesStored(uint64_t bytes);

private:
    void show(Micros now);

    Transfer& t_;
    std::string verb_;
    Micros fileStart_{0};
    Micros lastShown_{0};
    uint64_t startBytes_ = 0;
    bool started_ = false;
    bool ended_ = false;
    uint32_t blocks_ = 0;
    uint64_t bytes_ = 0;
    std::optional<uint64_t> total_;
};

}  // namespace vandro
