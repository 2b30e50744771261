// SoftModem: the built-in Hayes-type modem (`--line modem`). It stands where a real
// modem would sit on the serial line: the program writes AT command text to it and
// reads its echo and result codes, and once a call is made the bytes pass both ways
// unchanged between the program and a TCP connection (telnet or raw).
//
// States: command -> (ATD + CR) dialling -> CONNECT online <-> (+++ / ATO) online
// command, and back to command on NO CARRIER, ATH, ATZ or DTR. Command lines,
// settings and result texts are those of soft_modem_commands.h and
// soft_modem_settings.h; numbers are looked up in the modem book (modem_book.h).
//
// Dialling keeps a real modem's pace: a dial's result comes no sooner than one
// second after its CR plus S8 seconds for each ',' in the dial string; the TCP
// connect (a host name's look-up first) starts after the pauses, and S7 seconds after
// them without a connection the call gives up with NO CARRIER, a look-up that has not
// answered by then too. A refused connection is BUSY; an unknown
// number, a failed look-up or an unreachable host is NO CARRIER (without any book,
// a number that names no address also gets a notice saying how to give one). A call
// that does not get through says why with its result, in a notice of its own (an
// unknown host, a refused connection, no answer in time, an unreachable network). Any
// byte from the program while it dials is taken (not echoed) as an abort: NO
// CARRIER at once.
//
// DTR low for more than 50 ms acts as &D says: &D0 ignores it, &D1 goes to online
// command state, &D2 (the default) hangs up a call or a dial with NO CARRIER and
// keeps the settings, &D3 also resets them as ATZ would. In command state a DTR
// drop discards the half-typed command line at once.
//
// Waiting: pollFd() is an epoll descriptor that is readable when the socket has
// work; the host then calls service(). nextTimer() is the next timed event (dial
// pacing and pauses, the carrier wait, the escape's guard time, the DTR delay), and
// service(), readable() and write() all run whatever timed work is due. Received
// bytes wait in the modem (up to kReceiveHighWater, then the socket is left unread
// until the program catches up); bytes for the remote wait in the modem until the
// socket takes them, and writable() is false while more than kSendHighWater wait.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/descriptor.h"
#include "platform/line.h"
#include "softmodem/modem_book.h"
#include "softmodem/name_lookup.h"
#include "softmodem/soft_modem_commands.h"
#include "softmodem/soft_modem_escape.h"
#include "softmodem/soft_modem_settings.h"
#include "softmodem/telnet_link.h"

namespace vandro::softmodem {

class ModemConnection;

class SoftModem final : public Line {
public:
    enum class State { command, dialling, online, onlineCommand };

    static constexpr size_t kReceiveHighWater = 64 * 1024;
    static constexpr size_t kReceiveLowWater = 32 * 1024;
    static constexpr size_t kSendHighWater = 64 * 1024;
    static constexpr unsigned kDefaultSpeed = 1200;

    // Host names in the book are looked up with `resolver`, never in the program's
    // own thread.
    SoftModem(Clock& clock, ModemBook book, Resolver resolver = systemResolver);
    ~SoftModem() override;
    SoftModem(const SoftModem&) = delete;
    SoftModem& operator=(const SoftModem&) = delete;

    bool readable() override { return !toProgram_.empty(); }
    size_t read(uint8_t* into, size_t most) override;
    void write(const uint8_t* bytes, size_t count) override;
    void flush() override;
    bool writable() override;

    void setSpeed(unsigned bitsPerSecond) override { speed_ = bitsPerSecond; }
    void setModemControl(bool dtr, bool rts) override;
    // A call has no break condition to carry.
    void sendBreak(Micros) override {}
    // Present while a call is up (online or in online command state), lost once it
    // has ended, until the next dial; unknown before the first call and while dialling.
    CarrierState carrier() override { return carrier_; }

    int pollFd() override { return epoll_.get(); }
    void service() override;
    Micros nextTimer() override;

    // A line for the user from the modem itself (how to make a dial work, a telnet
    // sub-negotiation dropped for its length, once a call), which the host shows on
    // the console.
    using Notice = std::function<void(const std::string&)>;
    void setNotice(Notice notice) { notice_ = std::move(notice); }

    // The user's terminal as a telnet server may ask about it: its type (empty, the
    // default: not told) and its window (unknown, the default: not told). A new
    // window reaches a telnet call that asked for it at once; a raw call hears of
    // neither.
    void setTerminalType(std::string type) { terminal_.type = std::move(type); }
    void setWindow(TerminalWindow window);

    State state() const { return state_; }
    const ModemSettings& settings() const { return settings_; }

private:
    struct Dial {
        Micros connectAt{0};
        Micros earliestResult{0};
        Micros carrierDeadline{0};
        std::optional<DialTarget> target;
        std::optional<ModemResult> outcome;
        // What went wrong, in words for the user, told with the result.
        std::string failure;
    };

    bool timersPending() const;
    void runDueTimers();
    bool runOneDueTimer(Micros now);

    void takeByte(uint8_t byte);
    void takeCommandByte(uint8_t byte);
    void runCommandLine(const std::string& line);
    void finishCommandLine(const CommandOutcome& outcome);

    void startDial(const std::string& dialString);
    Micros dialTimer() const;
    void advanceDial(Micros now);
    void noteDialProgress();
    void finishDial();
    void abortDial();

    void goOnline();
    void enterOnlineCommand();
    void hangUp();
    void lostCarrier();
    void dtrStayedLow();
    void afterSocketWork();
    void updateReading();

    void emit(const std::string& text);
    void emitResult(ModemResult result);

    Clock& clock_;
    ModemBook book_;
    Resolver resolver_;
    UniqueFd epoll_;
    State state_ = State::command;
    ModemSettings settings_;
    CommandLineEditor editor_;
    std::string lastLine_;
    EscapeDetector escape_;
    Dial dial_;
    std::unique_ptr<ModemConnection> connection_;
    ModemBytes toProgram_;
    bool receivePaused_ = false;
    unsigned speed_ = kDefaultSpeed;
    bool dtr_ = true;
    Micros dtrDeadline_ = kForever;
    CarrierState carrier_ = CarrierState::unknown;
    TerminalDescription terminal_;
    Notice notice_;
};

}  // namespace vandro::softmodem
