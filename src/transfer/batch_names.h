// The batch file-name exchange: the sender's list of files (the wildcard walk over
// every pattern of the command line, system files left out, at most 64), the name
// passed byte by byte with an acknowledgement each and a checksum at the end, and
// the receiver's side of it.
#pragma once

namespace vandro {

struct Transfer;

// Sending side, once per transfer, before the first name.
void buildBatchList(Transfer& t);
// The next directory entry matching the pattern in the default FCB, put into it;
// false when none is left.
bool findNextMatch(Transfer& t);
// True: a name went over (the file's drive and name are in the default FCB).
// False: no file was left, and EOT was sent in its place.
bool sendNextName(Transfer& t);
// True: a name arrived into the default FCB. False: the sender has no more files.
bool receiveNextName(Transfer& t);
// Shows whatever arrives until the line is quiet for three long units.
void showUntilQuiet(Transfer& t);

}  // namespace vandro
