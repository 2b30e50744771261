/*
 * Sends command texts to the modem through the serial driver and builds the reset, speaker, speed
 * and hang-up operations on them. Replies are not interpreted here: pauses or drains let them
 * pass. speakerMuted spares needless speaker commands, and callMade, cleared at each drop, stands
 * in for a carrier the line cannot report. On a direct cable, port set-up and hang-up leave the
 * modem commands out.
 */
#include "modem/modem_control.h"

#include "core/loop_entry.h"
#include "modem/modem.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {
constexpr std::string_view kResetText = "ATZ\r$";
// Q0 keeps result codes on, which the dialer waits for, and E0 stops the modem echoing commands
// back.
constexpr std::string_view kInitText = "AT Q0 E0 M1 S7=12 S0=254\r$";
constexpr std::string_view kSpeakerOffText = "ATM0\r$";
constexpr std::string_view kSpeakerOnText = "ATM1\r$";
}  // namespace

void sendModemText(Modem& modem, std::string_view text) {
    for (char c : text) {
        if (c == '$') break;
        waitTransmitReady(modem.serial);
        writeData(modem.serial, static_cast<uint8_t>(c));
        directOut(modem.console, static_cast<uint8_t>(c));
    }
}

// ATZ puts the modem's own settings back, so the init text has to follow it, after a pause for the
// reset.
void resetModem(Modem& modem) {
    quietDelay(modem.serial, 10);
    sendModemText(modem, kResetText);
    quietDelay(modem.serial, 10);
    sendModemText(modem, kInitText);
}

void initSerialPort(Modem& modem) {
    programLine(modem.serial);
    if (modem.direct) return;
    resetModem(modem);
    settlePause(modem.serial);
}

void chooseLineSpeed(Modem& modem, uint32_t bitsPerSecond) {
    selectRate(modem.serial, bitsPerSecond, nearestSpeedIndex(bitsPerSecond));
    // Stores the table index, not the exact rate, which may lie between two table speeds.
    modem.cfg.set_modemSpeedIndex(modem.serial.lineSpeedIndex);
}

void speakerOff(Modem& modem) {
    if (modem.speakerMuted) return;
    sendModemText(modem, kSpeakerOffText);
    quietDelay(modem.serial, 6);
    modem.speakerMuted = 0xFF;
}

void speakerOn(Modem& modem) {
    if (!modem.speakerMuted) return;
    sendModemText(modem, kSpeakerOnText);
    quietDelay(modem.serial, 6);
    modem.speakerMuted = 0;
}

void drainLine(Modem& modem) {
    discardUntilQuiet(modem.serial, 2 * waitUnitDuration(modem.transfer),
                      [&modem] { return receiveLinkByte(modem.transfer, 2).has_value(); });
}

Next setCommand(Modem& modem) {
    static constexpr struct {
        std::string_view digits;
        uint8_t index;
        uint16_t divisor;
    } kSpeeds[] = {{"300", 1, 384}, {"1200", 5, 96}, {"2400", 6, 48}};
    LineBuffer<10> entry;
    for (;;) {
        printText(modem.console, "Input Baud Rate (300, 1200,2400): ");
        readLine(modem.console, entry.data());
        for (const auto& speed : kSpeeds) {
            if (!matchKeyword(entry.text(), speed.digits)) continue;
            selectDivisor(modem.serial, speed.index, speed.divisor);
            initSerialPort(modem);
            if (!modem.direct) {
                sendByte(modem.serial, 'A');
                sendByte(modem.serial, 'T');
                sendByte(modem.serial, CR);
            }
            return Next::showPrompt();
        }
        printText(modem.console, "++ Incorrect entry ++\r\n\x07");
    }
}

void hangUp(Modem& modem) {
    printText(modem.console, "\r\n<< DISCONNECTED >>\x07\r\n");
    // The drop comes first, as a modem still in a call would take the reset text as data for the
    // remote.
    dropLine(modem.serial);
    modem.callMade = false;
    if (!modem.direct) resetModem(modem);
}

Next disconnectLine(Modem& modem) {
    hangUp(modem);
    return Next::fileStillOpenCheck();
}

// A known carrier state outranks callMade, which stays set when the remote end hangs up.
bool callIsUp(Modem& modem) {
    switch (lineCarrier(modem.serial)) {
        case CarrierState::present: return true;
        case CarrierState::lost: return false;
        case CarrierState::unknown: break;
    }
    return modem.callMade;
}

Next hangUpAndExit(Modem& modem) {
    // What a modem needs before the drop: nothing on a direct cable.
    if (modem.cfg.modemBoard() && !modem.direct) drainLine(modem);
    // With both settings on, the line is drained twice, the second time after the longer pause.
    if (modem.cfg.smartModem() && !modem.direct) {
        quietDelay(modem.serial, 20);
        drainLine(modem);
    }
    dropLine(modem.serial);
    modem.callMade = false;
    printText(modem.console, "\r\n<< Exit to CP/M >>\r\n");
    return Next::exitProgram();
}

}  // namespace vandro
