// The modem's command texts and the operations built on them: the line and modem set
// up at start, reset, speaker, drain, and the SET, DSC and BYE commands.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/loop_entry.h"

namespace vandro {

struct Modem;

// Sends a text up to its '$', showing each character as it goes out.
void sendModemText(Modem& modem, std::string_view text);
void resetModem(Modem& modem);
// The UART programmed, the modem reset, then the settle pause; on a direct cable only
// the UART.
void initSerialPort(Modem& modem);
// The line runs at a speed from the command line, and the time-to-send estimate at
// the table speed nearest to it, whether or not the UART is programmed in this run.
void chooseLineSpeed(Modem& modem, uint32_t bitsPerSecond);
void speakerOff(Modem& modem);
void speakerOn(Modem& modem);
void drainLine(Modem& modem);

[[nodiscard]] Next setCommand(Modem& modem);  // SET
// The work of the disconnect and bye entries (DSC, the disconnect key, a transfer's D;
// BYE, a transfer's X), run from the top-level loop.
[[nodiscard]] Next disconnectLine(Modem& modem);
// DSC's own work, without its way back to the prompt: the line dropped, the modem
// reset.
void hangUp(Modem& modem);
// A call is up: the line says its carrier is there or, where it cannot tell, a
// dial got through and nothing has hung up since.
bool callIsUp(Modem& modem);
[[nodiscard]] Next hangUpAndExit(Modem& modem);

}  // namespace vandro
