// YMODEM batch transfers, YMODEM-g streaming and a one-file XMODEM-1K sender, over a
// Port. Both sides take what the common peers do: 128- and 1024-byte blocks with
// CRC-16, the file's exact size and time in block 0, the first EOT asked again before
// it is believed, and the cancel (two CANs in a row) from either side.
//
// The texts a transfer shows through View::notice, in the classic style:
//   "++ Timeout N ++", "++ CRC error N ++", "++ Bad record # in header N ++",
//   "++ XXH received not SOH - N ++"        a receive error, N its count for the block
//   "++ NAK received not ACK - N ++", "++ TIMEOUT - no ACK - N ++"   a send error
//   "++ Block out of sequence ++", "++ Bad file header ++",
//   "++ File shorter than its header said ++", "++ Streaming error ++",
//   "++ Too many errors ++", "++ No start signal ++",
//   "++ Name too long to send: NAME ++", "++ Cancelled by remote ++"
#pragma once
#include <chrono>

#include "protocol/port.h"

namespace vandro::protocol {

// How long each side waits. The defaults are the usual peers' own; tests shorten them.
struct YmodemTimings {
    Micros startInterval = std::chrono::seconds(10);  // receiver: between its start requests
    int startRequests = 10;                           // receiver: start requests before it gives up
    Micros senderStart = std::chrono::seconds(60);    // sender: for the receiver's first request
    Micros header = std::chrono::seconds(10);         // receiver: for the next block to begin
    Micros withinBlock = std::chrono::seconds(1);     // receiver: between two bytes of a block
    Micros answer = std::chrono::seconds(10);         // sender: for a block's ACK or NAK
    // Sender: for the ACK of the closing block 0. The common receivers take about a
    // second to give it and may leave without it; every file is acknowledged by then.
    Micros batchEnd = std::chrono::seconds(2);
    Micros quiet = std::chrono::seconds(1);  // receiver: silence before it NAKs a bad block
};

struct YmodemSendOptions {
    YmodemTimings timings;
};

struct YmodemReceiveOptions {
    bool streaming = false;  // ask for YMODEM-g: no ACKs, and any error cancels
    YmodemTimings timings;
};

// Sends every file of the source, then the empty block 0. 1K blocks to a receiver that
// asked with 'C' or 'G' (streamed to 'G'), 128-byte checksum blocks to one that asked
// with NAK; the last 896 bytes or fewer of a file go in 128-byte blocks.
Outcome ymodemSend(Port& port, Source& source, View& view, const YmodemSendOptions& options = {});

// Receives files into the sink until the empty block 0. A file the sink declines is
// taken from the line and dropped, so that the files after it still arrive.
Outcome ymodemReceive(Port& port, Sink& sink, View& view, const YmodemReceiveOptions& options = {});

// Sends the source's first file as XMODEM: 1K blocks with CRC to a 'C' receiver, with
// the same 128-byte tail, and 128-byte checksum blocks to a NAK receiver.
Outcome xmodem1kSend(Port& port, Source& source, View& view, const YmodemSendOptions& options = {});

}  // namespace vandro::protocol
