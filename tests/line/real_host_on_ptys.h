// A real host as the program runs it, on a pty console with a pty line: the parts a
// test of the host's waits and key looks stands on.
#pragma once
#include "line/tty_line.h"
#include "platform/clock.h"
#include "platform/console_tty.h"
#include "platform/real_host.h"
#include "platform/signals.h"
#include "sim/pty_pair.h"

namespace vandro::test {

struct RealHostOnPtys {
    SignalGuard guard;
    SteadyClock clock;
    PtyPair console;
    PtyPair remote;
    TtyLine line = TtyLine::open(remote.slavePath, clock, {.configure = true, .lock = false}).value();
    ConsoleTty tty{console.slave, console.slave};
    RealHost host{tty, line, clock};
};

}  // namespace vandro::test
