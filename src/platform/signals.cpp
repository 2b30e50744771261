/*
 * Turns signals into flags for the program to read between waits, and repairs the terminal and the
 * lock file on exit. While a guard is active, the break, window and ending signals are blocked;
 * pollWithSignals admits them just for its ppoll, and the take and ending functions then read what
 * the handlers recorded. Console settings and the lock path sit in static storage, from which one
 * repair routine works after a crash, on the third ending signal and at normal exit.
 */
#include "platform/signals.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace vandro {
namespace {

// Everything here is reached from signal handlers, so it is plain static data that
// a handler may read at any moment: written in full before its in-use flag is set.
volatile sig_atomic_t breakRecorded = 0;
volatile sig_atomic_t windowChangeRecorded = 0;
volatile sig_atomic_t endingRecorded = 0;
volatile sig_atomic_t endingCount = 0;
// The ending signal that no longer waits for the program's own exit path.
constexpr int kEndingSignalsBeforeForcedExit = 3;

struct SavedConsole {
    volatile sig_atomic_t inUse;
    int fd;
    termios settings;
};
constexpr int kMaxConsoles = 4;
SavedConsole savedConsoles[kMaxConsoles];

char lockPath[PATH_MAX];
volatile sig_atomic_t lockPathSet = 0;

bool guardActive = false;
bool atExitRegistered = false;
sigset_t maskBefore;
sigset_t maskInsideWaits;

constexpr int kBreakSignal = SIGINT;
constexpr int kWindowSignal = SIGWINCH;
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,
                                   SIGFPE, SIGILL,  SIGABRT, SIGPIPE, SIGWINCH};
constexpr int kHandledCount = sizeof kHandledSignals / sizeof kHandledSignals[0];
struct sigaction actionsBefore[kHandledCount];

// Only async-signal-safe calls from here on down to the handlers.
void runRepairs() {
    for (SavedConsole& console : savedConsoles)
        if (console.inUse) tcsetattr(console.fd, TCSANOW, &console.settings);
    if (lockPathSet) unlink(lockPath);
}

void runRepairsAtExit() { runRepairs(); }

void onBreak(int) { breakRecorded = 1; }

void onWindowChange(int) { windowChangeRecorded = 1; }

// The third call leaves through _exit, which skips the atexit routines and static destructors that
// a handler must not run. For SIGTERM, 15, the status is 128 + 15 = 143.
void onEnding(int signal) {
    endingRecorded = signal;
    endingCount = endingCount + 1;
    if (endingCount < kEndingSignalsBeforeForcedExit) return;
    runRepairs();
    _exit(128 + signal);
}

void onCrash(int signal) {
    runRepairs();
    // The handler was reset to the default on entry; the signal is blocked until
    // we return, so it kills the process the moment the handler ends.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Serves both as the mask held while the program works and as each handler's sa_mask, so these
// signals cannot interrupt a handler already running.
sigset_t blockedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kBreakSignal);
    sigaddset(&set, kWindowSignal);
    for (int s : kEndingSignals) sigaddset(&set, s);
    return set;
}

void install(int signal, void (*handler)(int), int flags, const sigset_t& mask) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = mask;
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

}  // namespace

SignalGuard::SignalGuard() {
    if (guardActive) return;
    const sigset_t blocked = blockedSignals();
    for (int i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], nullptr, &actionsBefore[i]);

    // Blocking comes before the flags are reset and the handlers installed, so no break or ending
    // signal can be handled halfway through the setup.
    sigprocmask(SIG_BLOCK, &blocked, &maskBefore);
    // Starting from the caller's mask keeps other signals the caller had blocked out of the waits
    // too.
    maskInsideWaits = maskBefore;
    sigdelset(&maskInsideWaits, kBreakSignal);
    sigdelset(&maskInsideWaits, kWindowSignal);
    for (int s : kEndingSignals) sigdelset(&maskInsideWaits, s);

    breakRecorded = 0;
    windowChangeRecorded = 0;
    endingRecorded = 0;
    endingCount = 0;
    install(kBreakSignal, onBreak, 0, blocked);
    install(kWindowSignal, onWindowChange, 0, blocked);
    for (int s : kEndingSignals) install(s, onEnding, 0, blocked);
    for (int s : kCrashSignals) install(s, onCrash, SA_RESETHAND, blocked);
    install(SIGPIPE, SIG_IGN, 0, blocked);

    if (!atExitRegistered) atExitRegistered = std::atexit(runRepairsAtExit) == 0;
    guardActive = active_ = true;
}

SignalGuard::~SignalGuard() {
    if (!active_) return;
    sigset_t breakOnly;
    sigemptyset(&breakOnly);
    sigaddset(&breakOnly, kBreakSignal);
    const timespec noWait{};
    // A break left pending would be delivered when the mask is restored, and SIGINT's default
    // action would end the process. The zero timeout ends the loop once none is pending.
    while (sigtimedwait(&breakOnly, nullptr, &noWait) > 0) {
    }
    breakRecorded = 0;
    for (int i = 0; i < kHandledCount; ++i) sigaction(kHandledSignals[i], &actionsBefore[i], nullptr);
    // The mask goes back last, so a pending ending signal meets the restored action and not
    // onEnding.
    sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
    guardActive = false;
}

int pollWithSignals(pollfd* fds, nfds_t count, Micros timeout) {
    timespec limit{};
    const timespec* limitPointer = nullptr;
    if (timeout != kForever) {
        // A negative timeout counts as zero. 1500000 microseconds become 1 second and 500000000
        // nanoseconds.
        const long long us = timeout.count() < 0 ? 0 : timeout.count();
        limit.tv_sec = static_cast<time_t>(us / 1000000);
        limit.tv_nsec = static_cast<long>(us % 1000000) * 1000;
        limitPointer = &limit;
    }
    // ppoll swaps the mask and starts waiting in one atomic step, so a signal arriving just before
    // the call still interrupts it.
    return ppoll(fds, count, limitPointer, guardActive ? &maskInsideWaits : nullptr);
}

int endingSignal() { return endingRecorded; }
int endingSignalCount() { return endingCount; }

bool takeWindowChange() {
    if (!windowChangeRecorded) return false;
    windowChangeRecorded = 0;
    return true;
}

bool takeBreakRequest() {
    if (!breakRecorded) return false;
    breakRecorded = 0;
    return true;
}

// A descriptor already in the table keeps its slot and gets the new settings; otherwise the first
// free slot is taken. With all four held by other descriptors, nothing is stored.
void rememberConsoleSettings(int fd, const termios& original) {
    SavedConsole* slot = nullptr;
    for (SavedConsole& console : savedConsoles)
        if (console.inUse && console.fd == fd) slot = &console;
    for (SavedConsole& console : savedConsoles)
        if (!slot && !console.inUse) slot = &console;
    if (!slot) return;
    // The slot is out of use while its fields change, so repairs run from a handler at that moment
    // skip it and never apply half-written settings.
    slot->inUse = 0;
    slot->fd = fd;
    slot->settings = original;
    slot->inUse = 1;
    if (!atExitRegistered) atExitRegistered = std::atexit(runRepairsAtExit) == 0;
}

void forgetConsoleSettings(int fd) {
    for (SavedConsole& console : savedConsoles)
        if (console.inUse && console.fd == fd) console.inUse = 0;
}

void rememberLockFile(const std::string& path) {
    // The terminating zero must fit too: where PATH_MAX is 4096, the longest path remembered has
    // 4095 characters.
    if (path.size() >= sizeof lockPath) return;
    lockPathSet = 0;
    std::memcpy(lockPath, path.c_str(), path.size() + 1);
    lockPathSet = 1;
    if (!atExitRegistered) atExitRegistered = std::atexit(runRepairsAtExit) == 0;
}

void forgetLockFile(const std::string& path) {
    if (lockPathSet && path == lockPath) lockPathSet = 0;
}

}  // namespace vandro
