// The values thrown to the top-level loop, and the functions that throw them. Only the
// command loop's runProgram catches them; every command ends by throwing one, which
// abandons all nested work at once. A lower layer that must end in work of a higher
// one (the exit sequence, BYE, DSC, terminal mode) throws the entry that names it, and
// the top loop runs that work from there.
#pragma once

namespace vandro {

enum class Entry {
    resetToPrompt,
    fileStillOpenCheck,
    showPrompt,
    invalidCommand,
    exitProgram,  // the exit sequence, as DOS runs it
    bye,          // BYE: hang up, then the exit sequence
    disconnect,   // DSC: drop the line, reset the modem, back to the prompt
};

struct LoopEntry {
    Entry entry;
};

// Continue in terminal mode. A dialer that met an error result hands the received
// character over to be handled first; a mode that hands back to terminal mode after
// work of its own (a connection, an upload) has it announced first.
struct EnterTerminal {
    int firstReceived = -1;
    bool announce = false;
};

// A command given on the program's own command line, run from the top level.
struct DispatchCommand {};

struct Terminate {
    int status = 0;
};

[[noreturn]] inline void resetToPrompt() { throw LoopEntry{Entry::resetToPrompt}; }
[[noreturn]] inline void fileStillOpenCheck() { throw LoopEntry{Entry::fileStillOpenCheck}; }
[[noreturn]] inline void showPrompt() { throw LoopEntry{Entry::showPrompt}; }
[[noreturn]] inline void invalidCommand() { throw LoopEntry{Entry::invalidCommand}; }
[[noreturn]] inline void exitProgram() { throw LoopEntry{Entry::exitProgram}; }
[[noreturn]] inline void byeCommand() { throw LoopEntry{Entry::bye}; }
[[noreturn]] inline void disconnectCommand() { throw LoopEntry{Entry::disconnect}; }
// Back to terminal mode with "(in Terminal-mode now)".
[[noreturn]] inline void resumeTerminal() { throw EnterTerminal{-1, true}; }

}  // namespace vandro
