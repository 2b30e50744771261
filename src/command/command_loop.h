// Start-up, the top-level loop and what it runs for each Next, option parsing,
// dispatch and the exit sequence. Every command returns its Next; runProgram alone
// catches work abandoned deep inside (core/loop_entry.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/loop_entry.h"
#include "core/options.h"

namespace vandro {

struct Program;

// Runs start-up, the optional first command and the command loop until the
// program ends; returns the exit status.
int runProgram(Program& p);

// What each Next runs, run by the top-level loop; returns what comes after it.
[[nodiscard]] Next runEntry(Program& p, Next next);
// The exit sequence of DOS, BYE and the end of the console's input: the short pause,
// the keyboard emptied, an open capture written; then the end with status 0.
[[nodiscard]] Next runExitSequence(Program& p);

// The options after R or S; what comes next instead of the command when they are
// refused (a message shown), else nothing.
[[nodiscard]] std::optional<Next> parseOptions(Program& p);
[[nodiscard]] Next dispatchCommand(Program& p);
[[nodiscard]] Next startUp(Program& p);

// Fills DefaultFcb and SecondFcb from the program's own command line as the
// platform does (upper case, '*' expanded), and keeps the words after the first.
void fillCommandLine(Program& p, const std::vector<std::string>& words);

}  // namespace vandro
