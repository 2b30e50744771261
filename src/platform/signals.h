// The program's signals and the repairs made on every way out.
//
// SIGINT is the break key: its handler only records that it came. SIGTERM, SIGHUP
// and SIGQUIT ask the program to end: their handlers only record which came, and the
// wait they interrupted hands the request to the program, which leaves through its
// own exit path (an open capture saved, an unfinished received file deleted) with
// status 128 + the signal. Waits that could otherwise last for ever (a console or a
// line that takes no output) give up soon once an end is asked for. A third ending
// signal is the last resort: its handler makes the repairs below and exits at once,
// whatever the program was doing. A crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) makes the same two repairs and then dies of its
// signal; std::exit makes them too. SIGPIPE is ignored: a console or line that went
// away shows up as a write error instead.
//
// SIGWINCH, a change of the console's window size, is only recorded too; the next
// wait hands it on.
//
// The break and ending signals and SIGWINCH stay blocked except inside pollWithSignals, the one
// kind of wait: work is never cut in half, and a signal that comes while the program
// works is taken at the next wait.
//
// A signal handler cannot reach the Program object, so what must be repaired lives in
// a small fixed table here that Terminal and LockFile fill: the only process-wide
// state of the program besides the recorded break.
#pragma once
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <string>

#include "platform/clock.h"

namespace vandro {

class SignalGuard {
public:
    // Installs the handlers and blocks the break and ending signals. Only the first
    // guard alive does anything; a second one is inert.
    SignalGuard();
    // Puts back the handlers and the signal mask found; a break still pending is dropped
    // (the break key never ends the program).
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    bool active_ = false;
};

// ppoll with the program's signals let in for the duration. timeout kForever waits
// without limit, Micros(0) only looks. Returns what ppoll returns (-1 with EINTR
// when a signal came).
int pollWithSignals(pollfd* fds, nfds_t count, Micros timeout);

// True once for every break key recorded since the last call.
bool takeBreakRequest();

// True once for every change of the console's window size recorded since the last call.
bool takeWindowChange();

// The ending signal last recorded (0 when none came), and how many came in all.
int endingSignal();
int endingSignalCount();
// Once an end has been asked for, how long a console or line that takes no output
// is still waited for before what it would not take is given up.
inline constexpr Micros kEndingGrace{500000};

// The repairs made on every way out. A descriptor's original settings are put back
// with TCSANOW; the lock file is unlinked.
void rememberConsoleSettings(int fd, const termios& original);
void forgetConsoleSettings(int fd);
void rememberLockFile(const std::string& path);
void forgetLockFile(const std::string& path);

}  // namespace vandro
