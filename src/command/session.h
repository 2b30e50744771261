// The program put together: the patch image's settings, then each feature's object,
// each given the objects below it that it works with. Made once by main and by the
// simulated world; nothing below the command layer sees it whole.
#pragma once
#include "config/config_block.h"
#include "console/console.h"
#include "disk/disks.h"
#include "core/program.h"
#include "files/bdos.h"
#include "platform/host.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "settings/settings_context.h"
#include "terminal/terminal.h"
#include "transfer/transfer.h"

namespace vandro {

struct Session {
    Session(Host& host, Bdos& bdos)
        : console(host, cfg),
          serial(host, console, cfg),
          transfer(serial, console, bdos, cfg, work, capture),
          modem(serial, console, cfg, work, transfer),
          terminal(serial, console, bdos, cfg, work, capture, transfer, modem),
          disks(console, bdos, cfg, work, capture),
          settings(cfg, console, work, serial, transfer, modem, terminal),
          program(host, bdos, cfg, console, serial, work, capture, transfer, modem, terminal, disks, settings) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ConfigBlock cfg;
    Console console;
    Serial serial;
    Workspace work;
    CaptureState capture;
    Transfer transfer;
    Modem modem;
    Terminal terminal;
    Disks disks;
    Settings settings;
    Program program;
};

}  // namespace vandro
