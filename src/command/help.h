// The M command's three help pages, the page break, and the function-key table.
// Both displays adapt to the patch image at the moment each line is written and
// end at the command prompt.
#pragma once

#include "core/loop_entry.h"

namespace vandro {

struct Program;

[[nodiscard]] Next helpPages(Program& p);
[[nodiscard]] Next showFunctionKeys(Program& p);
// "HIT any KEY to CONTINUE": false for CTL-C, which ends the display at the prompt.
[[nodiscard]] bool pagePause(Program& p);

}  // namespace vandro
