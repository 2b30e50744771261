// The commands of the streaming protocols, which the classic program leaves unused:
// YMS NAME... and ZMS NAME... send the files the names and patterns match (as SB
// takes them), YMR, YGR (YMODEM-g, for error-free links) and ZMR receive what the
// sender names. Each ends as a transfer ends: in terminal mode when it went through,
// at the prompt when it did not.
#pragma once
#include "core/loop_entry.h"
#include "transfer/transfer.h"

namespace vandro {

[[nodiscard]] Next ymodemSendCommand(Transfer& t);
[[nodiscard]] Next ymodemReceiveCommand(Transfer& t, bool streaming);
// `receiverWaits`: the remote receiver has started already (its start was seen in
// terminal mode), so no "rz" is typed to start one.
[[nodiscard]] Next zmodemSendCommand(Transfer& t, bool receiverWaits);
// `startedBySender`: the sender's start was seen in terminal mode (the auto-start).
[[nodiscard]] Next zmodemReceiveCommand(Transfer& t, bool startedBySender);
// A remote receiver that waits for files is told none come (the cancel it knows).
void zmodemRefuseUpload(Transfer& t);

}  // namespace vandro
