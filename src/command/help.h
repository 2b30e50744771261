// The M command's three help pages, the page break, and the function-key table.
#pragma once

namespace vandro {

struct Program;

void helpPages(Program& p);
[[noreturn]] void showFunctionKeys(Program& p);
void pagePause(Program& p);

}  // namespace vandro
