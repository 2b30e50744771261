// The program put together: the patch image's settings, then each feature's object,
// each given the objects below it that it works with. Made once by main and by the
// simulated world (a fresh one per test); only the command layer sees it whole, and
// hands each command the feature it runs.
#pragma once
#include "config/config_block.h"
#include "console/console.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "disk/disks.h"
#include "files/bdos.h"
#include "modem/modem.h"
#include "platform/host.h"
#include "serial/serial.h"
#include "settings/settings_context.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"

namespace vandro {

struct Program {
    Program(Host& host, Bdos& bdos)
        : host(host),
          bdos(bdos),
          console(host, cfg),
          serial(host, console, cfg),
          transfer(serial, console, bdos, cfg, work, capture),
          modem(serial, console, cfg, work, transfer),
          terminal(serial, console, bdos, cfg, work, capture, transfer, modem),
          disks(console, bdos, cfg, work, capture),
          settings(cfg, console, work, serial, transfer, modem, terminal) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Host& host;
    Bdos& bdos;
    ConfigBlock cfg;
    Console console;
    Serial serial;
    // The command area (PSP, typed line, option letters), and the capture state that
    // terminal mode keeps and the transfer and the disk commands look at.
    Workspace work;
    CaptureState capture;
    Transfer transfer;
    Modem modem;
    Terminal terminal;
    Disks disks;
    Settings settings;
};

}  // namespace vandro
