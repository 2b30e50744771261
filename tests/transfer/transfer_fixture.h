// Helpers shared by the transfer scenarios in the simulated world.
#pragma once
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "console/console.h"
#include "core/loop_entry.h"
#include "core/options.h"
#include "transfer/transfer.h"
#include "sim/file_size_limit.h"
#include "sim/sim_world.h"
#include "sim/xmodem_peer.h"
#include "transfer/crc.h"
#include "transfer/link.h"

namespace vandro::sim {

// What a cancel tells the remote side: ten CANs, then ten backspaces that take them
// off a shell's line.
inline const std::string kCancelSequence = std::string(10, '\x18') + std::string(10, '\x08');

// Bytes that are neither SOH nor anything else the protocol reads.
inline std::string deterministicData(size_t n, unsigned seed = 1) {
    std::string s;
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 23));
    }
    return s;
}

// The program of a world made ready for calling transfer operations directly, as the
// start-up leaves it: wait counts and CRC table.
inline Program& prepared(World& w) {
    Program& p = w.program();
    p.work.command.longWaitCount = scaleByClock(p.console, 624);
    p.work.command.shortWaitCount = scaleByClock(p.console, 39);
    buildCrcTable(p.transfer);
    p.bdos.setDta(p.work.defaultDta());
    return p;
}

}  // namespace vandro::sim
