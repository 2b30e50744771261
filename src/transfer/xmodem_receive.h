// Receiving one file by XMODEM: the start request ('C' or NAK), the records (and
// 1K blocks in CRC mode) with their checks and retries, the fall-back from CRC to checksum, the error limit.
#pragma once

namespace vandro {

struct Transfer;

// From the start request to the acknowledged EOT; the file is made and open, and
// is closed when this returns.
void receiveFile(Transfer& t);
// The next block (true), or the end of the file (false): an EOT answered with NAK
// and the sender's next EOT. A block is a record into the default DTA, or with
// longBlockTaken a 1K block into longBlock. Repeats are acknowledged and dropped
// here; errors are retried, prompted or cancelled.
bool receiveRecord(Transfer& t);

}  // namespace vandro
