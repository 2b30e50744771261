// What comes after a command, a mode or a piece of work: every one of them returns it
// to the top-level loop, which runs it (the prompt in one of its ways in, terminal
// mode, the command of the program's own command line, the exit sequence, the end).
//
// Only work abandoned deep inside (a cancel, a full disk, an error abort, the line
// dropped, the console's input at its end, a key that leaves a wait) throws, and only
// through abandon(): the top loop catches that one type and goes on with its Next.
#pragma once

namespace vandro {

struct Next {
    enum class Kind {
        resetToPrompt,
        fileStillOpenCheck,
        showPrompt,
        invalidCommand,
        exitProgram,  // the exit sequence, as DOS runs it
        bye,          // BYE: hang up, then the exit sequence
        disconnect,   // DSC: drop the line, reset the modem, back to the prompt
        terminal,     // terminal mode
        dispatch,     // the command given on the program's own command line
        terminate,    // leave with `status`
    };
    Kind kind = Kind::showPrompt;
    // Terminal mode: a character the dialer received, to be handled first; whether the
    // mode is announced ("(in Terminal-mode now)") after work of its own.
    int firstReceived = -1;
    bool announce = false;
    int status = 0;

    static constexpr Next resetToPrompt() { return {Kind::resetToPrompt}; }
    static constexpr Next fileStillOpenCheck() { return {Kind::fileStillOpenCheck}; }
    static constexpr Next showPrompt() { return {Kind::showPrompt}; }
    static constexpr Next invalidCommand() { return {Kind::invalidCommand}; }
    static constexpr Next exitProgram() { return {Kind::exitProgram}; }
    static constexpr Next bye() { return {Kind::bye}; }
    static constexpr Next disconnect() { return {Kind::disconnect}; }
    static constexpr Next terminal(int firstReceived = -1, bool announce = false) {
        return {Kind::terminal, firstReceived, announce};
    }
    // Back to terminal mode with "(in Terminal-mode now)".
    static constexpr Next resumeTerminal() { return terminal(-1, true); }
    static constexpr Next dispatch() { return {Kind::dispatch}; }
    static constexpr Next terminate(int status) { return {Kind::terminate, -1, false, status}; }

    constexpr bool operator==(const Next&) const = default;
};

// The one thrown type: work abandoned, and what comes after it.
struct Abandoned {
    Next next;
};

[[noreturn]] inline void abandon(Next next) { throw Abandoned{next}; }

}  // namespace vandro
