// The host on the real machine: the console ConsoleTty, a Line (a tty device or the
// built-in modem) and the clock they share (the steady clock; a test may move one by
// hand).
//
// waitUntil is the program's one blocking wait. It pushes out console and line output,
// then sleeps in ppoll on the keyboard and the line's descriptor until a wanted source
// has data, the line's own timer comes, or the deadline passes. Signals come in only
// there (see signals.h; a SignalGuard must be alive for that, main makes one first).
// The break key, SIGINT from outside, is acted on the moment that wait or a look at
// the keyboard takes it: ETX goes to the line at once and the wait returns, so the
// interrupted work carries on. An ending signal makes the next wait throw
// EndRequested instead, once per signal.
#pragma once
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/line.h"
#include "platform/console_tty.h"

namespace vandro {

class RealHost final : public Host {
public:
    // Puts the console in raw mode (throws as ConsoleTty::enterRaw does); the destructor
    // pushes out what is left and puts the console back.
    RealHost(ConsoleTty& console, Line& line, Clock& clock);
    ~RealHost() override;
    RealHost(const RealHost&) = delete;
    RealHost& operator=(const RealHost&) = delete;

    Micros now() override { return clock_.now(); }
    void waitUntil(Micros deadline, unsigned sources) override;

    bool keyReady() override;
    uint8_t takeKey() override { return console_.takeKey(); }
    uint8_t peekKey() override { return console_.peekKey(); }
    bool keysAreScripted() override { return !inputIsTty_; }
    bool keyboardEnded() override { return console_.inputEnded(); }

    void consoleWrite(uint8_t byte) override { console_.write(byte); }
    void consoleWrite(const uint8_t* bytes, size_t count) override { console_.write(bytes, count); }
    void flushConsole() override { console_.flush(); }

    Line& line() override { return line_; }

    // Run at the first wait after the console's window size changed (SIGWINCH).
    void setWindowChange(std::function<void()> onChange) { windowChange_ = std::move(onChange); }

    // A message of the platform's own on a console line of its own:
    // CR LF "<< " text " >>" CR LF.
    void notice(const std::string& text);

private:
    static constexpr uint8_t ETX = 0x03;
    static constexpr int kCallsPerKeyLook = 256;
    // While only the line is waited for (a transfer), console output such as the
    // record count is written at most this often: each write is a system call.
    static constexpr Micros kConsoleGather = Micros(20000);
    // While the waits for the line alone are the line's read, the keyboard is watched
    // by a poll at least this often.
    static constexpr int kReadWaitsPerKeyWatch = 32;
    static constexpr Micros kKeyWatchInterval = Micros(20000);
    // The longest a wait in the line's read lasts when nothing comes; a wait in the
    // read that lasted a millisecond or more is followed by a look at the keyboard.
    static constexpr Micros kLongestReadWait = Micros(100000);
    static constexpr Micros kSlowReadWait = Micros(1000);

    bool takeBreak();
    void passOnEndRequest();
    bool lookAtKeys();
    bool wantedSourceReady(unsigned sources);
    void flushConsoleWhenDue(unsigned sources, Micros now);
    bool waitedInRead(unsigned sources, Micros now, Micros deadline, Micros lineTimer);

    Clock& clock_;
    bool keyLookDue_ = true;
    int callsSinceKeyLook_ = 0;
    Micros consoleDue_ = Micros(0);
    int readWaitsSinceKeyWatch_ = 0;
    Micros keysWatchedAt_ = Micros(0);
    // A wait in the read found nothing: the poll waits until the line speaks again.
    bool lineQuiet_ = false;
    int endRequestsPassedOn_ = 0;
    ConsoleTty& console_;
    Line& line_;
    LinePacing* const pacing_;
    std::function<void()> windowChange_;
    const bool inputIsTty_;
};

}  // namespace vandro
