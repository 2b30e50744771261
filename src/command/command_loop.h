// Start-up, the top-level loop and what it runs for each entry value, option
// parsing, dispatch and the exit sequence. The entry points themselves are thrown
// from core/loop_entry.h by every layer; only runProgram catches them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/loop_entry.h"
#include "core/options.h"

namespace vandro {

struct Program;

// Runs start-up, the optional first command and the command loop until the
// program ends; returns the exit status.
int runProgram(Program& p);

// What each entry point does, run by the top-level loop.
void runEntry(Program& p, Entry entry);
// The exit sequence of DOS, BYE and the end of the console's input: the short pause,
// the keyboard emptied, an open capture written; then the program ends with status 0.
[[noreturn]] void runExitSequence(Program& p);

void parseOptions(Program& p);
void dispatchCommand(Program& p);
void startUp(Program& p);

// Fills DefaultFcb and SecondFcb from the program's own command line as the
// platform does (upper case, '*' expanded), and keeps the words after the first.
void fillCommandLine(Program& p, const std::vector<std::string>& words);

}  // namespace vandro
