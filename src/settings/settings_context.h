// What the settings commands and the "?" display work with: the image's settings they
// change, the console they ask and show on, the typed line, and the features whose
// state they show or whose line speed they set.
#pragma once
#include "config/config_block.h"
#include "console/console.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"

namespace vandro {

struct Settings {
    Settings(ConfigBlock& cfg, Console& console, Workspace& work, Serial& serial, Transfer& transfer, Modem& modem,
             Terminal& terminal)
        : cfg(cfg),
          console(console),
          work(work),
          serial(serial),
          transfer(transfer),
          modem(modem),
          terminal(terminal) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    ConfigBlock& cfg;
    Console& console;
    Workspace& work;
    Serial& serial;
    Transfer& transfer;
    Modem& modem;
    Terminal& terminal;
    const CaptureState& capture() const { return terminal.capture; }
};

}  // namespace vandro
