// The R and S commands, what happens between two files of a batch, and the common
// end of every transfer (also taken by a failed capture or ASCII upload).
#pragma once

#include <optional>

#include "core/loop_entry.h"
#include "transfer/transfer.h"

namespace vandro {

[[nodiscard]] Next receiveCommand(Transfer& t);
[[nodiscard]] Next sendCommand(Transfer& t);
// After each file whose EOT went through, and when a batch has no file left.
// Between two files of a batch nothing (the per-file state reset); otherwise the
// end of the transfer, as completeTransfer.
[[nodiscard]] std::optional<Next> finishFile(Transfer& t);
// "[Transfer completed]", and the end of the transfer.
[[nodiscard]] Next completeTransfer(Transfer& t);
// Whether the end of a transfer honours the X (bye) and D (disconnect) options: a
// transfer that ran its course does; an error abort leaves the line as it is.
enum class LineAfterTransfer { asOptionsSay, leftAsItIs };
// The end of a transfer: the state reset, then the prompt or terminal mode.
[[nodiscard]] Next finishTransfer(Transfer& t, LineAfterTransfer line);
// An ending signal in the middle of R or S: the remote side is told as by a cancel,
// once the line is quiet, so that it does not wait for minutes (no key is looked at,
// no message is shown).
void cancelForEndingSignal(Transfer& t);
// The default FCB's name as NAME.TYP.
void printFileName(Transfer& t);
// What the prompt clears: the per-file state, the batch walk, the short wait unit.
void resetTransferForPrompt(Transfer& t);
// The prompt after a failed transfer does not pass the failure on.
inline void forgetTransferFailure(Transfer& t) { t.transferFailed = 0; }

}  // namespace vandro
