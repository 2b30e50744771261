// The file side of a transfer, all on the default FCB: the checks before a file is
// received (also used before a capture file is opened), making, opening, sizing,
// closing and deleting the transfer file, the TransferBuffer's read-ahead and
// write-behind, and moving an existing file out of a batch receive's way.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/loop_entry.h"

namespace vandro {

struct Transfer;

// The text of every full disk (transfer and capture), for errorAbort.
inline constexpr std::string_view kDiskFullText = "++ DISK FULL, SAVING PARTIAL FILE ++$";
// The text of a file that cannot be made (received file and capture file).
inline constexpr std::string_view kCannotMakeText =
    "++ ERROR -- Can not open file ++\r\n++ Directory is perhaps full ++$";

// A name holding '?' gets the wildcard message and the command ends: what comes
// next (in a batch the sender is told first, with a cancel). Nothing for another name.
[[nodiscard]] std::optional<Next> refuseWildcardName(Transfer& t);
// Refuses wildcards; in batch mode deletes an existing file of the name, otherwise
// asks before erasing one. Nothing when the file may be made; else what comes next.
[[nodiscard]] std::optional<Next> checkReceiveName(Transfer& t);
[[nodiscard]] Next reportNoFileName(Transfer& t);
// Makes the file and remembers it as this transfer's (a cancel deletes it).
void createReceiveFile(Transfer& t);
void measureSendFile(Transfer& t);
// Opens the file to send and prints the time-to-send message.
void openSendFile(Transfer& t);
void closeTransferFile(Transfer& t);
// The cancel's part: closes and deletes the file this transfer made, if any; true
// when such a file was there and is gone.
bool deleteUnfinishedFile(Transfer& t);

// Sending: the next record into the default DTA; false at end of file.
bool getNextRecord(Transfer& t);
// Receiving: the record in the default DTA into the buffer, written out when full.
void storeRecord(Transfer& t);
void flushTransferBuffer(Transfer& t);
// The records a burst holds: transferBufferRecords, kept within the buffer.
int transferBufferLimit(const Transfer& t);

// Batch receive: NAME.TYP of the incoming name becomes NAME.BAK.
void backupExistingFile(Transfer& t);
void releaseProtectedFile(Transfer& t);
// As backupExistingFile for a streaming receive, which must not end inside the
// protocol: false when an existing file of the name could not be moved aside.
[[nodiscard]] bool backUpForStream(Transfer& t);

// A name from the remote side as it may reach the disk: `length` bytes (at most 11)
// of CP/M name characters, eight name and three type positions, blank padded, no
// blank inside a part, no bit 7. '?' passes here so that checkReceiveName can give
// its wildcard message.
bool isPlainReceivedName(const uint8_t* bytes, int length);

}  // namespace vandro
