// Terminal mode: T, E and L, the terminal loop with its local commands, and the
// ways other modes hand over to it. Every way in returns Next::terminal() to the
// top-level loop, which runs terminalLoop, so modes never nest.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config_block.h"
#include "console/console.h"
#include "core/loop_entry.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "files/bdos.h"
#include "files/fcb.h"
#include "modem/modem.h"
#include "protocol/zmodem_trigger.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace vandro {

struct TerminalState {
    uint8_t echoMode = 0;
    uint8_t localEchoMode = 0;
    uint8_t interceptPending = 0;
    uint8_t prefixPending = 0;
    // Set from the command line only: the classic terminal is 7-bit.
    bool eightBit = false;
    LineCharset charset = LineCharset::asIs;
    // A ZMODEM sender's start in terminal mode starts a receive (--no-zmodem-auto
    // turns it off).
    bool zmodemAuto = true;
};

struct UploadState {
    std::array<uint8_t, fcb::size> uploadFcb{};
    uint8_t delaysOff = 0;
};

inline constexpr int kCaptureBufferSize = 16384;
inline constexpr int kPrinterBufferSize = 28216;

// Terminal mode with its capture, printer echo and ASCII upload: their state and
// buffers, and the objects they work with.
struct Terminal : TerminalState {
    Terminal(Serial& serial, Console& console, Bdos& bdos, ConfigBlock& cfg, Workspace& work, CaptureState& capture,
             Transfer& transfer, Modem& modem)
        : serial(serial),
          console(console),
          bdos(bdos),
          cfg(cfg),
          work(work),
          capture(capture),
          transfer(transfer),
          modem(modem) {}
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    Serial& serial;
    Console& console;
    Bdos& bdos;
    ConfigBlock& cfg;
    Workspace& work;
    CaptureState& capture;
    Transfer& transfer;
    Modem& modem;

    UploadState upload;
    // Watches what is received for a ZMODEM start from the remote side, and what it
    // found and the terminal loop has yet to act on.
    protocol::ZmodemTrigger zmodemTrigger;
    protocol::ZmodemTrigger::Found zmodemFound = protocol::ZmodemTrigger::Found::nothing;
    std::array<uint8_t, kCaptureBufferSize> captureBuffer{};
    std::array<uint8_t, kPrinterBufferSize> printerBuffer{};
    // What came in while the line was held by XOFF for a disk write.
    std::array<uint8_t, kRecordSize> holdBuffer{};
};

// The echo of the next terminal session, by the command that starts it: E sends
// what is received back to the remote (and shows typed keys), L shows typed keys
// on the screen, and every other command leaves both off.
void chooseEcho(Terminal& term, uint8_t commandLetter);
// The T, E and L commands, once the dispatch has chosen the echo.
[[nodiscard]] Next enterTerminal(Terminal& term);
// Runs until a local command or the console's end leaves terminal mode, and says
// what comes next; a received character handed over by the dialer is handled first.
// Announced, it starts with "(in Terminal-mode now)" and the receiver emptied.
[[nodiscard]] Next terminalLoop(Terminal& term, int firstReceived, bool announce);
// Shows, captures, prints and (in E mode) echoes one received character.
void handleReceived(Terminal& term, uint8_t c);
// Sends a text up to its NUL (or its end), pacing on the remote's echo.
void sendPacedText(Terminal& term, std::string_view text);

// A typed key when one is waiting, without waiting for one. A zero typed is dropped
// as readKey drops it, but the caller's loop goes on serving the line meanwhile.
std::optional<uint8_t> typedKey(Terminal& term);
// Sleeps until a key or a line byte arrives; at the end of a console that is no
// terminal the program runs its exit sequence instead of waiting for ever.
void waitForKeyOrLine(Terminal& term);

}  // namespace vandro
