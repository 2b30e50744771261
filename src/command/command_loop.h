// Start-up, the command loop's entry points, option letters, dispatch and exit.
// The entry points never return: they throw to the top-level loop in Program::run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "command/loop_entry.h"

namespace vandro {

struct Program;

[[noreturn]] void resetToPrompt(Program& p);
[[noreturn]] void fileStillOpenCheck(Program& p);
[[noreturn]] void showPrompt(Program& p);
[[noreturn]] void invalidCommand(Program& p);
[[noreturn]] void exitProgram(Program& p);

// What each entry point does, run by the top-level loop.
void runEntry(Program& p, Entry entry);

// Option letters: a letter's byte in the OptionTable is 0 while it is given.
bool optionGiven(const Program& p, uint8_t letter);
void giveOption(Program& p, uint8_t letter);
void takeBackOption(Program& p, uint8_t letter);

void parseOptions(Program& p);
void dispatchCommand(Program& p);
void startUp(Program& p);

// Fills DefaultFcb and SecondFcb from the program's own command line as the
// platform does (upper case, '*' expanded), and keeps the words after the first.
void fillCommandLine(Program& p, const std::vector<std::string>& words);

}  // namespace vandro
