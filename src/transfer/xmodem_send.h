// Sending one file by XMODEM: the receiver's start signal (which also chooses
// checksum or CRC), the records with their resends, the final EOT.
#pragma once

namespace vandro {

struct Transfer;

// Returns with crcInEffect set to the receiver's choice, or cancels.
void waitForStartSignal(Transfer& t, int attempts);
// The records of the open file and the EOT, each until acknowledged.
void sendFile(Transfer& t);
// True on ACK; false after counting and reporting the failure. Ends the transfer
// itself at the error limit.
bool waitForAck(Transfer& t);

}  // namespace vandro
