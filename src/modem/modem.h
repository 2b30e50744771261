// The modem control and the dialer: the modem's state, and the objects they work
// with (the serial driver, the console, the image's settings, the typed line, and
// the transfer's wait for a quiet line).
#pragma once
#include <array>
#include <cstdint>

#include "config/config_block.h"
#include "console/console.h"
#include "core/workspace.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace vandro {

struct ModemState {
    uint8_t speakerMuted = 0;
    // The line is a direct cable (--direct): no modem to reset, to wait for or to
    // send commands to.
    bool direct = false;
    // Dialer.
    uint8_t entryLength = 0;
    uint8_t continuousRedial = 0;
    uint8_t dialListIndex = 0;
    uint8_t dialListToTerminal = 0;
    std::array<uint8_t, 63> dialList{};
    uint8_t dialListLength = 0;
    uint16_t dialAttempts = 0;
    uint8_t dialOutcome = 0;
    // A dial got through and nothing has hung up since: what tells a call is up
    // where the line cannot (a modem whose carrier is not watched).
    bool callMade = false;
};

struct Modem : ModemState {
    Modem(Serial& serial, Console& console, ConfigBlock& cfg, Workspace& work, Transfer& transfer)
        : serial(serial), console(console), cfg(cfg), work(work), transfer(transfer) {}
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    Serial& serial;
    Console& console;
    ConfigBlock& cfg;
    Workspace& work;
    Transfer& transfer;
};

}  // namespace vandro
