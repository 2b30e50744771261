// The file transfer (R, S, their batch forms): its state, its buffers, and the objects
// it works with. The block from receivedRecordNumber to lastBadResponse is what
// transferStateDefaults resets; the rest lives for a whole transfer (all files of a
// batch) or, for the flags the prompt clears, until the next prompt.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "config/config_block.h"
#include "console/console.h"
#include "core/ascii.h"
#include "core/terminal_state.h"
#include "core/workspace.h"
#include "files/bdos.h"
#include "files/fcb.h"
#include "serial/serial.h"

namespace vandro {

struct TransferFields {
    uint8_t receivedRecordNumber = 0;
    uint16_t recordCount = 0;
    uint8_t errorCount = 0;
    uint8_t readEof = 0;
    uint16_t bufferPosition = 0;  // offset into TransferBuffer
    int8_t bufferRecords = 0;
    uint16_t fileRecords = 0;
    uint8_t inRecordData = 0;
    uint8_t lastBadResponse = NAK;
    // The number of the last block taken (a block is a record, or 8 records in 1K).
    uint8_t lastBlockNumber = 0;
};

inline constexpr TransferFields transferStateDefaults{};

// A block that begins with STX instead of SOH carries 1024 data bytes (XMODEM-1K).
inline constexpr int kLongBlockSize = 1024;

// One entry of the BatchNameList: drive byte, then 11 name and type characters.
inline constexpr int kBatchEntrySize = fcb::name + fcb::nameTypeLength;
inline constexpr int kBatchListEntries = 64;

struct TransferState {
    TransferFields fields;
    uint8_t crcInEffect = 0;
    uint8_t firstSohSeen = 0;
    uint8_t transferFailed = 0;
    uint8_t shortWaitUnit = 0;
    uint8_t ignoreAckAndDot = 0;
    uint16_t recordCrc = 0;
    uint8_t recordChecksum = 0;
    // The data of the last 1K block received, and whether the block taken was one.
    std::array<uint8_t, kLongBlockSize> longBlock{};
    bool longBlockTaken = false;
    // T1K (or --1k): S and SB send 1K blocks to a receiver that asked for CRC.
    bool sendLongBlocks = false;  // set by chooseLongBlocks
    // True while the command running is R (receive), or S (send).
    bool receiving = false;
    bool sending = false;
    // The cancel is under way: its own waits must not start it again.
    bool cancelling = false;
    // A receiver's start or name request found among the bytes a flush dropped: the
    // next receive takes it first, so the send starts on it instead of waiting for
    // the receiver to ask again.
    std::optional<uint8_t> keptRequest;
    // The file this transfer made for incoming data and has not yet closed whole,
    // with the drive and name it was made under: a cancel deletes exactly that file.
    bool receiveFileCreated = false;
    std::array<uint8_t, fcb::name + fcb::nameTypeLength> createdFile{};
    // Batch.
    uint8_t batchFilesLeft = 0;
    uint16_t batchListPosition = 0;  // offset of the next entry in the BatchNameList
    uint8_t batchListBuilt = 0;
    uint8_t batchSending = 0;
    uint8_t walkActive = 0;
    std::array<uint8_t, fcb::name + fcb::nameTypeLength> walkPattern{};
    std::array<uint8_t, fcb::nameTypeLength> walkLastName{};
};

inline constexpr int kTransferBufferSize = 16384;

struct Transfer : TransferState {
    Transfer(Serial& serial, Console& console, Bdos& bdos, ConfigBlock& cfg, Workspace& work, CaptureState& capture)
        : serial(serial), console(console), bdos(bdos), cfg(cfg), work(work), capture(capture) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Serial& serial;
    Console& console;
    Bdos& bdos;
    ConfigBlock& cfg;
    Workspace& work;
    // R and S are refused while a capture file is open, and a transfer ends the capture
    // (the classic program's transfer took over the capture's memory).
    CaptureState& capture;

    // The read-ahead and write-behind of the file, the BatchNameList, and the CRC's
    // two-plane table.
    std::array<uint8_t, kTransferBufferSize> buffer{};
    std::array<uint8_t, kBatchListEntries * kBatchEntrySize> batchList{};
    std::array<uint8_t, 512> crcTable{};
};

// T1K and --1k: whether S and SB send 1K blocks to a receiver that asked for CRC.
inline void chooseLongBlocks(Transfer& t, bool on) { t.sendLongBlocks = on; }

}  // namespace vandro
