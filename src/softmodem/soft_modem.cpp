/*
 * Acts as a modem towards the program: bytes written to it are commands or call data depending on
 * the state, and echoes, result texts and received data all go into one queue that read() empties.
 * A dial moves from command through dialling to online, and the escape sequence or a DTR drop
 * leads back. Nothing here blocks: the owner calls service() for socket events and due timers, and
 * nextTimer() gives the next deadline. Code that works the socket ends in afterSocketWork(), where
 * a lost call or a dial's answer is noticed.
 */
#include "softmodem/soft_modem.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

#include "softmodem/soft_modem_connection.h"

namespace vandro::softmodem {

namespace {

// Least time between the end of the dial pauses and the result, however soon the outcome is known.
constexpr Micros kDialMinimum = std::chrono::seconds(1);
// DTR must stay low longer than this before the modem acts on it.
constexpr Micros kDtrDropTime = std::chrono::milliseconds(50) + Micros(1);
constexpr int kEvents = 4;
constexpr char kPause = ',';

enum DtrMode : uint8_t { kDtrIgnored = 0, kDtrToCommand = 1, kDtrHangUp = 2, kDtrReset = 3 };

// The host and port called, as the user would write them.
std::string called(const DialTarget& target) {
    // A colon in the host means IPv6, which needs brackets to keep the port apart: "::1" and 2323
    // give "[::1]:2323".
    const bool v6 = target.host.find(':') != std::string::npos;
    return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

// Why a connection could not be made, from its errno value.
std::string connectFailure(int error) {
    switch (error) {
        case ENETUNREACH: return "network unreachable";
        case EHOSTUNREACH: return "host unreachable";
        case ETIMEDOUT: return "timed out";
        case 0: return "no connection";
        default: break;
    }
    std::string text = std::generic_category().message(error);
    // The system's text starts with a capital, but here it follows "host:port: ", so the first
    // letter is lowered.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

SoftModem::SoftModem(Clock& clock, ModemBook book, Resolver resolver)
    : clock_(clock), book_(std::move(book)), resolver_(std::move(resolver)) {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) throw std::system_error(errno, std::generic_category(), "built-in modem: epoll_create1");
}

// The connection (declared after the epoll set) goes first, taking its socket out of it.
SoftModem::~SoftModem() = default;

// ---- the Line side ----

size_t SoftModem::read(uint8_t* into, size_t most) {
    const size_t count = std::min(most, toProgram_.size());
    std::copy_n(toProgram_.begin(), count, into);
    toProgram_.erase(toProgram_.begin(), toProgram_.begin() + static_cast<std::ptrdiff_t>(count));
    // Reading resumes only once the queue has fallen to the low mark, not as soon as it is below
    // the high one, so the socket is not switched on and off with every small read.
    if (count > 0 && receivePaused_ && toProgram_.size() <= kReceiveLowWater) updateReading();
    return count;
}

// Each byte is the modem's to look at: a command character, the end of a dial, or
// a byte of the call that may be part of the escape.
void SoftModem::write(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) takeByte(bytes[i]);
}

void SoftModem::takeByte(uint8_t byte) {
    // A due timer may change the state this byte belongs to. If the guard time after the escape
    // has run out, the byte must go to the command editor and not to the remote host.
    if (timersPending()) runDueTimers();
    switch (state_) {
        case State::command:
        case State::onlineCommand: takeCommandByte(byte); break;
        // Any byte ends the dial and is itself used up; it does not start a command line.
        case State::dialling: abortDial(); break;
        case State::online:
            // Escape characters are sent to the remote host like other data, since they can only
            // be recognised as an escape afterwards.
            connection_->send(byte);
            escape_.take(byte, clock_.now(), settings_.escapeCharacter(), settings_.guardTime());
            break;
    }
}

void SoftModem::flush() {
    if (!connection_ || (state_ != State::online && state_ != State::onlineCommand)) return;
    connection_->flush();
    afterSocketWork();
}

// Just the online state can be held back, by a full send queue. Command bytes are always taken,
// and a byte during a dial must get through to abort it.
bool SoftModem::writable() { return state_ != State::online || connection_->queued() < kSendHighWater; }

void SoftModem::setModemControl(bool dtr, bool) {
    // A repeated call with the same level must not restart the running deadline.
    if (dtr == dtr_) return;
    dtr_ = dtr;
    if (dtr) {
        dtrDeadline_ = kForever;
        return;
    }
    dtrDeadline_ = clock_.now() + kDtrDropTime;
    // A half-typed command is dropped at once, without waiting for the deadline.
    if (state_ == State::command || state_ == State::onlineCommand) editor_.clear();
}

void SoftModem::setWindow(TerminalWindow window) {
    // Kept even without a call, because finishDial hands terminal_ to the next connection.
    terminal_.window = window;
    if (!connection_ || (state_ != State::online && state_ != State::onlineCommand)) return;
    connection_->setWindow(window);
    afterSocketWork();
}

void SoftModem::service() {
    epoll_event events[kEvents];
    // The timeout of 0 makes this a poll that returns at once. On an error count is -1, and both
    // the loop and the socket work are skipped.
    int count = ::epoll_wait(epoll_.get(), events, kEvents, 0);
    for (int i = 0; i < count && connection_; ++i)
        connection_->handle(events[i].data.fd, events[i].events, toProgram_, kReceiveHighWater);
    if (count > 0) afterSocketWork();
    if (timersPending()) runDueTimers();
}

Micros SoftModem::nextTimer() {
    Micros next = std::min(dtrDeadline_, dialTimer());
    if (state_ == State::online) next = std::min(next, escape_.due());
    return next;
}

// ---- timed work ----

bool SoftModem::timersPending() const {
    // Lets takeByte and service skip reading the clock when no deadline is set.
    return dtrDeadline_ != kForever || state_ == State::dialling ||
           (state_ == State::online && escape_.due() != kForever);
}

void SoftModem::runDueTimers() {
    const Micros now = clock_.now();
    while (runOneDueTimer(now)) {
    }
}

// Each call that finds something due changes the state it was due in, so the
// caller's loop ends.
bool SoftModem::runOneDueTimer(Micros now) {
    // DTR is looked at first, so a drop that ends the call takes effect before an escape or a dial
    // step due at the same moment.
    if (dtrDeadline_ <= now) {
        dtrDeadline_ = kForever;
        dtrStayedLow();
        return true;
    }
    if (state_ == State::online && escape_.due() <= now) {
        enterOnlineCommand();
        return true;
    }
    if (state_ == State::dialling && dialTimer() <= now) {
        advanceDial(now);
        return true;
    }
    return false;
}

// ---- command state ----

void SoftModem::takeCommandByte(uint8_t byte) {
    std::string echo;
    auto event = editor_.take(byte, settings_, echo);
    // The echo goes out before the command runs, so the program sees it ahead of the result.
    emit(echo);
    if (event == CommandLineEditor::Event::repeat) {
        runCommandLine(lastLine_);
    } else if (event == CommandLineEditor::Event::execute) {
        // Both values are fetched before clear() wipes the editor. An overlong line never reaches
        // lastLine_, so a repeat runs the line before it.
        const bool overflowed = editor_.overflowed();
        std::string line = editor_.line();
        editor_.clear();
        if (overflowed)
            emitResult(ModemResult::error);
        else
            runCommandLine(line);
    }
}

void SoftModem::runCommandLine(const std::string& line) {
    // On a repeat `line` is lastLine_ itself, and assigning a string to itself leaves it
    // unchanged.
    lastLine_ = line;
    CommandOutcome outcome = interpretCommandLine(line, settings_, state_ == State::onlineCommand);
    emit(outcome.information);
    // The old call has to be gone before the ending is carried out, so that the result is given in
    // command state.
    if (outcome.hangUp) hangUp();
    finishCommandLine(outcome);
}

void SoftModem::finishCommandLine(const CommandOutcome& outcome) {
    using Ending = CommandOutcome::Ending;
    switch (outcome.ending) {
        case Ending::ok:
        case Ending::reset: emitResult(ModemResult::ok); break;
        case Ending::error: emitResult(ModemResult::error); break;
        case Ending::online: goOnline(); break;
        case Ending::dial: startDial(outcome.dialString); break;
    }
}

// ---- dialling ----

void SoftModem::startDial(const std::string& dialString) {
    const Micros now = clock_.now();
    const auto pauses = std::count(dialString.begin(), dialString.end(), kPause);
    // Commas count wherever they stand in the string. Two of them at a pause of 2 seconds put the
    // connection 4 seconds off and the earliest result 5.
    const Micros pausing = settings_.commaPause() * pauses;
    dial_ = Dial{};
    carrier_ = CarrierState::unknown;
    dial_.connectAt = now + pausing;
    dial_.earliestResult = now + pausing + kDialMinimum;
    dial_.carrierDeadline = now + pausing + settings_.carrierWait();
    dial_.target = resolveDialled(book_, dialString);
    // An unresolvable number still goes through the dialling state and gets its result at
    // earliestResult.
    if (!dial_.target) dial_.outcome = ModemResult::noCarrier;
    state_ = State::dialling;
    // Without commas connectAt is already due, so the connection is started here and not at the
    // next service().
    runDueTimers();
}

Micros SoftModem::dialTimer() const {
    if (state_ != State::dialling) return kForever;
    // The outcome must be tested before the connection: a failed dial has an outcome but no
    // connection, and would otherwise count as still waiting to connect.
    if (dial_.outcome) return dial_.earliestResult;
    if (!connection_) return dial_.connectAt;
    return dial_.carrierDeadline;
}

void SoftModem::advanceDial(Micros now) {
    if (dial_.outcome) {
        finishDial();
    } else if (!connection_) {
        connection_ = std::make_unique<ModemConnection>(epoll_.get(), *dial_.target, resolver_);
        // The new connection may already have settled, so its status is looked at now.
        noteDialProgress();
    } else if (now >= dial_.carrierDeadline) {
        // The status is read before the reset below destroys the connection; it decides whether
        // the name or the host is blamed.
        const bool lookingUp = connection_->status() == ModemConnection::Status::lookingUp;
        dial_.failure =
            lookingUp ? dial_.target->host + ": timed out looking the name up" : called(*dial_.target) + ": timed out";
        connection_.reset();
        dial_.outcome = ModemResult::noCarrier;
    }
}

void SoftModem::noteDialProgress() {
    if (state_ != State::dialling || dial_.outcome || !connection_) return;
    switch (connection_->status()) {
        case ModemConnection::Status::lookingUp:
        case ModemConnection::Status::connecting: return;
        // The connection is kept here; the failures that break out of the switch drop theirs
        // below.
        case ModemConnection::Status::connected: dial_.outcome = ModemResult::connect; return;
        case ModemConnection::Status::refused:
            dial_.outcome = ModemResult::busy;
            dial_.failure = called(*dial_.target) + ": connection refused";
            break;
        case ModemConnection::Status::unknownHost:
            dial_.outcome = ModemResult::noCarrier;
            dial_.failure = dial_.target->host + ": unknown host";
            break;
        case ModemConnection::Status::failed:
            dial_.outcome = ModemResult::noCarrier;
            dial_.failure = called(*dial_.target) + ": " + connectFailure(connection_->failure());
            break;
        case ModemConnection::Status::closed: dial_.outcome = ModemResult::noCarrier; break;
    }
    connection_.reset();
}

// Only a connected call has a connection left by now; every failure dropped its own.
void SoftModem::finishDial() {
    if (*dial_.outcome == ModemResult::connect) {
        connection_->goOnline(terminal_);
        goOnline();
        return;
    }
    state_ = State::command;
    // The hint is given when the number led nowhere and the book is empty; with entries in it, an
    // unlisted number just gets its result.
    if (!dial_.target && book_.entries.empty() && notice_)
        notice_("No modem book: give the numbers to dial with --modem-book FILE, see vandro(1)");
    if (!dial_.failure.empty() && notice_) notice_(dial_.failure);
    emitResult(*dial_.outcome);
}

void SoftModem::abortDial() {
    connection_.reset();
    // Leaving the dialling state is what stops the dial's timers; the rest of dial_ stays until
    // startDial replaces it.
    state_ = State::command;
    editor_.clear();
    emitResult(ModemResult::noCarrier);
}

// ---- a call ----

void SoftModem::goOnline() {
    state_ = State::online;
    carrier_ = CarrierState::present;
    escape_.restart(clock_.now());
    // The result is queued before reading is turned on, so the program sees it ahead of the call's
    // first data. If the call has ended meanwhile, afterSocketWork then reports the lost carrier
    // after it.
    emitResult(ModemResult::connect);
    updateReading();
    afterSocketWork();
}

void SoftModem::enterOnlineCommand() {
    // The state is set first because updateReading chooses by it: call data is left unread while
    // commands are typed, but a hang-up is still watched for.
    state_ = State::onlineCommand;
    escape_.restart(clock_.now());
    editor_.clear();
    updateReading();
    emitResult(ModemResult::ok);
}

void SoftModem::hangUp() {
    // A carrier that was never present, as in a dial, is not marked lost. Bytes already queued for
    // the program stay readable, and reporting a result is left to the callers.
    if (carrier_ == CarrierState::present) carrier_ = CarrierState::lost;
    connection_.reset();
    receivePaused_ = false;
    state_ = State::command;
}

void SoftModem::lostCarrier() {
    hangUp();
    editor_.clear();
    emitResult(ModemResult::noCarrier);
}

void SoftModem::dtrStayedLow() {
    // The mode is read when the deadline expires, so a change made while DTR was low counts.
    if (dtr_ || settings_.dtrMode == kDtrIgnored) return;
    if (settings_.dtrMode == kDtrToCommand) {
        if (state_ == State::online) enterOnlineCommand();
        return;
    }
    if (state_ != State::command) lostCarrier();
    // The reset comes after the result, which is thus still worded by the old settings.
    if (settings_.dtrMode == kDtrReset) settings_.reset();
}

// After the socket was read or written: a call that ended, a dial that got its
// answer, and whether to go on reading.
void SoftModem::afterSocketWork() {
    if (!connection_) return;
    if (connection_->takeTelnetNotice() && notice_) notice_("Telnet: an overlong subnegotiation was dropped");
    if (state_ == State::dialling) {
        noteDialProgress();
        return;
    }
    if (connection_->status() != ModemConnection::Status::connected) {
        // Data received before the end is already in the queue, so the result follows it.
        lostCarrier();
        return;
    }
    updateReading();
}

void SoftModem::updateReading() {
    if (!connection_) return;
    // Between the two marks receivePaused_ keeps its value: a paused call stays paused until the
    // low mark, a running one runs on to the high mark.
    if (toProgram_.size() >= kReceiveHighWater)
        receivePaused_ = true;
    else if (toProgram_.size() <= kReceiveLowWater)
        receivePaused_ = false;
    using Reading = ModemConnection::Reading;
    Reading reading = Reading::none;
    if (state_ == State::online)
        reading = receivePaused_ ? Reading::none : Reading::data;
    else if (state_ == State::onlineCommand)
        reading = Reading::hangUpOnly;
    connection_->setReading(reading);
}

void SoftModem::emit(const std::string& text) { toProgram_.insert(toProgram_.end(), text.begin(), text.end()); }

void SoftModem::emitResult(ModemResult result) { emit(resultText(settings_, result, speed_)); }

}  // namespace vandro::softmodem
