#include "modem/modem_control.h"

#include "core/loop_entry.h"
#include "core/program.h"
#include "console/console.h"
#include "serial/serial.h"
#include "transfer/link.h"
#include "transfer/send_time.h"

namespace vandro {

namespace {
constexpr std::string_view kResetText = "ATZ\r$";
constexpr std::string_view kInitText = "AT Q0 E0 M1 S7=12 S0=254\r$";
constexpr std::string_view kSpeakerOffText = "ATM0\r$";
constexpr std::string_view kSpeakerOnText = "ATM1\r$";
}  // namespace

void sendModemText(Program& p, std::string_view text) {
    for (char c : text) {
        if (c == '$') break;
        waitTransmitReady(p.serial);
        writeData(p.serial, static_cast<uint8_t>(c));
        directOut(p.console, static_cast<uint8_t>(c));
    }
}

void resetModem(Program& p) {
    quietDelay(p.serial, 10);
    sendModemText(p, kResetText);
    quietDelay(p.serial, 10);
    sendModemText(p, kInitText);
}

void initSerialPort(Program& p) {
    programLine(p.serial);
    if (p.modem.direct) return;
    resetModem(p);
    settlePause(p.serial);
}

void chooseLineSpeed(Program& p, uint32_t bitsPerSecond) {
    p.serial.lineRate = bitsPerSecond;
    p.serial.lineSpeedIndex = nearestSpeedIndex(bitsPerSecond);
    p.cfg.set_modemSpeedIndex(p.serial.lineSpeedIndex);
}

void speakerOff(Program& p) {
    if (p.modem.speakerMuted) return;
    sendModemText(p, kSpeakerOffText);
    quietDelay(p.serial, 6);
    p.modem.speakerMuted = 0xFF;
}

void speakerOn(Program& p) {
    if (!p.modem.speakerMuted) return;
    sendModemText(p, kSpeakerOnText);
    quietDelay(p.serial, 6);
    p.modem.speakerMuted = 0;
}

void drainLine(Program& p) {
    discardUntilQuiet(p.serial, 2 * waitUnitDuration(p.transfer),
                      [&p] { return receiveLinkByte(p.transfer, 2).has_value(); });
}

void setCommand(Program& p) {
    static constexpr struct {
        std::string_view digits;
        uint8_t index;
        uint16_t divisor;
    } kSpeeds[] = {{"300", 1, 384}, {"1200", 5, 96}, {"2400", 6, 48}};
    LineBuffer<10> entry;
    for (;;) {
        printText(p.console, "Input Baud Rate (300, 1200,2400): ");
        readLine(p.console, entry.data());
        for (const auto& speed : kSpeeds) {
            if (!matchKeyword(entry.text(), speed.digits)) continue;
            p.serial.lineSpeedIndex = speed.index;
            p.serial.lineDivisor = speed.divisor;
            p.serial.lineRate = 0;
            initSerialPort(p);
            if (!p.modem.direct) {
                sendByte(p.serial, 'A');
                sendByte(p.serial, 'T');
                sendByte(p.serial, CR);
            }
            showPrompt();
        }
        printText(p.console, "++ Incorrect entry ++\r\n\x07");
    }
}

void hangUp(Program& p) {
    printText(p.console, "\r\n<< DISCONNECTED >>\x07\r\n");
    dropLine(p.serial);
    p.modem.callMade = false;
    if (!p.modem.direct) resetModem(p);
}

void disconnectLine(Program& p) {
    hangUp(p);
    fileStillOpenCheck();
}

bool callIsUp(Program& p) {
    switch (lineCarrier(p.serial)) {
        case CarrierState::present: return true;
        case CarrierState::lost: return false;
        case CarrierState::unknown: break;
    }
    return p.modem.callMade;
}

void hangUpAndExit(Program& p) {
    // What a modem needs before the drop: nothing on a direct cable.
    if (p.cfg.modemBoard() && !p.modem.direct) drainLine(p);
    if (p.cfg.smartModem() && !p.modem.direct) {
        quietDelay(p.serial, 20);
        drainLine(p);
    }
    dropLine(p.serial);
    p.modem.callMade = false;
    printText(p.console, "\r\n<< Exit to CP/M >>\r\n");
    exitProgram();
}

}  // namespace vandro
