// The whole program's state: one object, plain data grouped per subsystem, the fixed
// memory areas at their documented sizes. Tests make a fresh Program per case.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_block.h"
#include "core/command_state.h"
#include "core/disk_state.h"
#include "core/line_buffer.h"
#include "core/modem_state.h"
#include "core/terminal_state.h"
#include "core/transfer_state.h"
#include "files/bdos.h"
#include "platform/host.h"

namespace vandro {

struct Console;
struct Serial;

inline constexpr int kTransferBufferSize = 16384;
inline constexpr int kPrinterBufferSize = 28216;
inline constexpr int kRecordSize = fcb::recordSize;
inline constexpr int kCommandCapacity = 128;

struct Program {
    Program(Host& host, Bdos& bdos, ConfigBlock& cfg, Console& console, Serial& serial)
        : host(host), bdos(bdos), cfg(cfg), console(console), serial(serial) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Host& host;
    Bdos& bdos;
    ConfigBlock& cfg;
    Console& console;
    Serial& serial;

    // Program segment prefix: DefaultFcb at 0x5C, SecondFcb at 0x6C, DTA at 0x80.
    std::array<uint8_t, 256> psp{};
    uint8_t* defaultFcb() { return &psp[0x5C]; }
    uint8_t* secondFcb() { return &psp[0x6C]; }
    uint8_t* defaultDta() { return &psp[0x80]; }

    LineBuffer<kCommandCapacity> commandBuffer;

    // The TransferBuffer, also the CaptureBuffer; after it the area shared by the
    // batch name list and the printer buffer.
    std::array<uint8_t, kTransferBufferSize> transferBuffer{};
    std::array<uint8_t, kPrinterBufferSize> afterBuffer{};
    std::array<uint8_t, kRecordSize> holdBuffer{};
    std::array<uint8_t, kRecordSize> printerHoldBuffer{};
    std::array<uint8_t, 512> crcTable{};

    CommandState command;
    ModemState modem;
    TerminalState terminal;
    CaptureState capture;
    UploadState upload;
    TransferState transfer;
    DiskState disk;
};

}  // namespace vandro
