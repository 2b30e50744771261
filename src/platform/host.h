// The host: everything the program needs from the machine besides files.
// Time, the one blocking wait, the console (keys in, bytes out) and the line.
// RealHost runs on a terminal and a real line; the tests' SimWorld is a virtual one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/line.h"

namespace vandro {

enum WaitSource : unsigned {
    kWaitLine = 1u << 0,
    kWaitKey = 1u << 1,
    // Not a source: the caller goes on waiting after this deadline (the wait is one
    // slice of a longer one), so the wait may end a little past it.
    kWaitSlice = 1u << 2,
};

// Thrown by a wait when the program has been asked to end (SIGTERM, SIGHUP,
// SIGQUIT): only the top loop catches it, and leaves through the program's own exit
// path with status 128 + signal. Each request is thrown once, so the exit path can
// wait as any other code does.
struct EndRequested {
    int signal;
};

class Host {
public:
    virtual ~Host() = default;

    virtual Micros now() = 0;
    // Flush console and line output, then sleep until one of the given sources has
    // data or the deadline (an absolute time from now()) has passed. Returns at once
    // when a wanted source is already ready. May return early (a signal, line work).
    // Throws EndRequested when an ending signal has come.
    virtual void waitUntil(Micros deadline, unsigned sources) = 0;

    // Console input: a typed byte is waiting (never blocks). A look at the keyboard
    // lets signals in as a wait does, and throws EndRequested as a wait does.
    virtual bool keyReady() = 0;
    // The next typed byte; only valid after keyReady() returned true.
    virtual uint8_t takeKey() = 0;
    // The byte takeKey() would give, left where it is; only valid after keyReady().
    virtual uint8_t peekKey() = 0;
    // The keys come from a script (a pipe or a file), not from a person typing: what
    // a step does not use is the script's next line, not noise to drop.
    virtual bool keysAreScripted() = 0;
    // The console's input has ended (a pipe or file at its end): no key will ever come.
    virtual bool keyboardEnded() = 0;

    // Console output, gathered until the next wait or flushConsole().
    virtual void consoleWrite(uint8_t byte) = 0;
    virtual void consoleWrite(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) consoleWrite(bytes[i]);
    }
    virtual void flushConsole() = 0;

    virtual Line& line() = 0;
};

}  // namespace vandro
