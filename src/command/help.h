// The M command's three help pages, the page break, and the function-key table.
// Both displays adapt to the patch image at the moment each line is written and
// end at the command prompt.
#pragma once

namespace vandro {

struct Program;

[[noreturn]] void helpPages(Program& p);
[[noreturn]] void showFunctionKeys(Program& p);
// "HIT any KEY to CONTINUE": CTL-C abandons the display for the prompt.
void pagePause(Program& p);

}  // namespace vandro
