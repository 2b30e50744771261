// The whole program's state: one object, plain data grouped per subsystem, the fixed
// memory areas at their documented sizes. Tests make a fresh Program per case.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "core/command_state.h"
#include "core/line_buffer.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "files/bdos.h"
#include "platform/host.h"

namespace vandro {

struct Console;
struct Serial;
struct Transfer;
struct Modem;
struct Terminal;
struct Disks;
struct Settings;

struct Program {
    Program(Host& host, Bdos& bdos, ConfigBlock& cfg, Console& console, Serial& serial, Workspace& work,
            CaptureState& capture, Transfer& transfer, Modem& modem, Terminal& terminal, Disks& disks,
            Settings& settings)
        : host(host),
          bdos(bdos),
          cfg(cfg),
          console(console),
          serial(serial),
          work(work),
          capture(capture),
          transfer(transfer),
          modem(modem),
          terminal(terminal),
          disks(disks),
          settings(settings) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Host& host;
    Bdos& bdos;
    ConfigBlock& cfg;
    Console& console;
    Serial& serial;

    Workspace& work;
    CaptureState& capture;
    Transfer& transfer;
    Modem& modem;
    Terminal& terminal;
    Disks& disks;
    Settings& settings;
};

}  // namespace vandro
