// The values thrown to the top-level loop. Only Program::run catches them; every
// command ends by throwing one, which abandons all nested work at once.
#pragma once

namespace vandro {

enum class Entry { resetToPrompt, fileStillOpenCheck, showPrompt, invalidCommand };

struct LoopEntry {
    Entry entry;
};

// Continue in terminal mode. A dialer that met an error result hands the received
// character over to be handled first.
struct EnterTerminal {
    int firstReceived = -1;
};

// A command given on the program's own command line, run from the top level.
struct DispatchCommand {};

struct Terminate {
    int status = 0;
};

}  // namespace vandro
