// Sending one file by XMODEM: the receiver's start signal (which also chooses
// checksum or CRC), the records with their resends, the final EOT.
#pragma once

namespace vandro {

struct Program;

// Returns with crcInEffect set to the receiver's choice, or cancels.
void waitForStartSignal(Program& p, int attempts);
// The records of the open file and the EOT, each until acknowledged.
void sendFile(Program& p);
// True on ACK; false after counting and reporting the failure. Ends the transfer
// itself at the error limit.
bool waitForAck(Program& p);

}  // namespace vandro
