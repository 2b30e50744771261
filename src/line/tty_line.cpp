#include "line/tty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/signals.h"
#include "line/tty_speed.h"

namespace vandro {
namespace {

// The most bytes a poll can be asked to wait for (VMIN is one byte).
constexpr size_t kMostWakeCount = 255;
// What a USB adapter adds before it hands received bytes on (its latency timer is
// 16 ms by default on some), so a run's wait is not let go just before it is in.
constexpr Micros kRunLatency = Micros(20000);
// However slow the line has shown itself, a run cut short wakes the wait this soon.
constexpr Micros kLongestRunWait = Micros(500000);
constexpr unsigned kMostRunSlowness = 64;
// How often a queue that the device still holds is looked at before a control change.
constexpr Micros kShortestDrainLook = Micros(2000);
constexpr Micros kLongestDrainLook = Micros(50000);
// Runs that came in time before the allowance is halved again.
constexpr unsigned kRunsBeforeEasing = 16;

// The kernel's "no such ioctl for this driver"; it sometimes leaks out as is.
constexpr int kNoIoctlCommand = 515;

bool refusedByDevice(int error) {
    return error == EINVAL || error == ENOTTY || error == kNoIoctlCommand || error == EOPNOTSUPP;
}

// A driver that reports a rate this close to the one asked for runs it well enough
// for a UART at the other end.
bool closeEnough(unsigned actual, unsigned wanted) {
    const unsigned long long difference = actual > wanted ? actual - wanted : wanted - actual;
    return difference * 100 <= wanted * 3ULL;
}

// Only a pty master has a pty number to tell.
bool isPtyMaster(int fd) {
    unsigned number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
}

bool deviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

Failure openError(const std::string& path, const char* what, int error) {
    return {std::string(what) + " " + path + ": " + std::strerror(error)};
}

}  // namespace

TtyLine::TtyLine(std::string path, Clock& clock, TtyOptions options, Notice notice)
    : path_(std::move(path)), clock_(clock), options_(std::move(options)), notice_(std::move(notice)) {
    if (options_.speed != 0) {
        rate_ = options_.speed;
        speedChosen_ = true;
    }
}

Result<TtyLine> TtyLine::open(std::string path, Clock& clock, TtyOptions options, Notice notice) {
    TtyLine line(std::move(path), clock, std::move(options), std::move(notice));
    if (Result<void> opened = line.openFirst(); !opened) return Failure{opened.error()};
    return line;
}

// The flock comes first: it settles who has the port before the lock file is looked
// at, and the device's settings are touched only once both locks are ours.
Result<void> TtyLine::openFirst() {
    Result<UniqueFd> device = openDevice(nullptr);
    if (!device) return Failure{device.error()};
    struct stat opened {};
    if (fstat(device->get(), &opened) != 0) return openError(path_, "cannot open", errno);
    identity_ = options_.identify(path_, opened.st_rdev);
    if (options_.lock) {
        Result<LockFile> lock = LockFile::take(path_, options_.lockDirectory);
        if (!lock) return Failure{lock.error()};
        lockFile_ = std::make_unique<LockFile>(std::move(lock).value());
    }
    if (!setUp(device->get())) return openError(path_, "cannot set up", errno);
    if (options_.speed != 0 && !onPtyMaster_)
        if (Result<void> taken = checkSpeedTaken(device->get()); !taken) return taken;
    fd_ = std::move(device).value();
    reader_ = openReader();
    return {};
}

TtyLine::~TtyLine() {
    flush();  // ends a break that is still on
    if (fd_.valid() && wake_ != Wake{1, 0}) setDeviceWake(fd_.get(), 1, 0);
}

// Opens the device and takes its flock; a device that is not the one expected is let
// go before its lock is touched.
Result<UniqueFd> TtyLine::openDevice(const dev_t* expected) {
    UniqueFd device(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device) return openError(path_, "cannot open", errno);
    if (!isatty(device.get())) return Failure{path_ + " is not a terminal device"};
    struct stat opened {};
    if (expected != nullptr && (fstat(device.get(), &opened) != 0 || opened.st_rdev != *expected))
        return Failure{path_ + " leads to another device now"};
    if (options_.lock && !lockDevice(device.get())) return Failure{inUseMessage(path_, deviceLockHolder(device.get()))};
    return device;
}

bool TtyLine::setUp(int fd) {
    onPtyMaster_ = isPtyMaster(fd);
    if (onPtyMaster_) return true;
    termios settings{};
    return tcgetattr(fd, &settings) == 0 && applySettings(fd, settings);
}

bool TtyLine::applySettings(int fd, termios settings) {
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~HUPCL;
    if (options_.configure) settings.c_cflag &= ~(CSTOPB | CRTSCTS);
    if (options_.rtsCts) settings.c_cflag = (settings.c_cflag & ~CRTSCTS) | (*options_.rtsCts ? CRTSCTS : 0);
    int result;
    while ((result = tcsetattr(fd, TCSANOW, &settings)) != 0 && errno == EINTR) {
    }
    if (result != 0) return false;
    // The first open keeps the speed it finds unless one was asked for; a reopen
    // brings back the one in use.
    if (speedChosen_) {
        if (!applySpeed(fd)) return false;
    } else {
        rate_ = deviceSpeed(fd);
        speedChosen_ = rate_ != 0;
    }
    // Changing the termios may raise DTR and RTS by itself: put them as they were set.
    if (modemSet_) applyModemLines(fd);
    return true;
}

bool TtyLine::applySpeed(int fd) { return setDeviceSpeed(fd, rate_) || setDeviceStandardSpeed(fd, rate_); }

// A driver may round a rate it cannot make to one it can, or fall back to another
// altogether: the speed asked for on the command line must be the one in force.
Result<void> TtyLine::checkSpeedTaken(int fd) const {
    const unsigned actual = deviceSpeed(fd);
    if (actual == 0 || closeEnough(actual, options_.speed)) return {};
    return Failure{path_ + " does not take " + std::to_string(options_.speed) + " bps (its driver set " +
                   std::to_string(actual) + ")"};
}

bool TtyLine::applyModemLines(int fd) {
    int on = 0;
    int off = 0;
    (dtr_ ? on : off) |= TIOCM_DTR;
    (rts_ ? on : off) |= TIOCM_RTS;
    if (on != 0 && ioctl(fd, TIOCMBIS, &on) != 0) return false;
    if (off != 0 && ioctl(fd, TIOCMBIC, &off) != 0) return false;
    return true;
}

// The device wakes a poll once the rest of the run is in. Ten bits a byte at the
// line's speed, twice over, is long enough for a line that keeps its rate.
void TtyLine::awaitRun(size_t count) {
    const size_t waiting = receiveTail_ - receiveHead_;
    if (!fd_ || rate_ == 0 || count <= waiting + 1) return;
    const size_t toCome = std::min(count - waiting, kMostWakeCount);
    if (!setWake({static_cast<unsigned>(toCome), 0})) return;
    runToCome_ = toCome;
    runWaitEnds_ = clock_.now() + runAllowance(toCome);
}

// A line slower than its speed (a relay, a bridge to a slower line) lets a run's wait
// go before the run is in; each time it does, later allowances double, and runs that
// come in time bring them back down.
Micros TtyLine::runAllowance(size_t count) const {
    const Micros atSpeed = Micros(static_cast<long long>(count) * 10 * 2 * 1000000 / rate_);
    return std::min(atSpeed * runSlowness_ + kRunLatency, kLongestRunWait);
}

void TtyLine::runArrived(size_t count) {
    runWaitEnds_ = kForever;
    if (count < runToCome_) return;
    if (++runsInTime_ < kRunsBeforeEasing) return;
    runsInTime_ = 0;
    if (runSlowness_ > 1) runSlowness_ /= 2;
}

void TtyLine::runLetGo() {
    runWaitEnds_ = kForever;
    runsInTime_ = 0;
    if (runSlowness_ < kMostRunSlowness) runSlowness_ *= 2;
    setWake(restingWake());
}

// The device's settings are changed only when they differ, and never through a pty
// master: there a wait wakes for every byte.
bool TtyLine::setWake(Wake wake) {
    if (wake == wake_) return true;
    if (onPtyMaster_) return false;
    if (!setDeviceWake(fd_.get(), wake.minimum, wake.tenths)) {
        afterFailedControl();
        return false;
    }
    wake_ = wake;
    return true;
}

bool TtyLine::waitInRead() {
    if (!reader_ || !fd_ || runWaitEnds_ != kForever) return false;
    const size_t room = makeReadRoom();
    if (room == 0) return false;
    if (!readTimerOn_) {
        readTimerOn_ = true;
        if (!setWake(restingWake())) {
            readTimerOn_ = false;
            return false;
        }
    }
    const ssize_t n = ::read(reader_.get(), &receive_[receiveTail_], room);
    if (n <= 0) return false;  // the time is up, or the device is in trouble: a poll finds out
    receiveTail_ += static_cast<size_t>(n);
    return true;
}

void TtyLine::endWaitsInRead() {
    if (!readTimerOn_) return;
    readTimerOn_ = false;
    if (fd_.valid() && runWaitEnds_ == kForever) setWake(restingWake());
}

// A second open of the device, made blocking, for the waits in the read; the first
// description never blocks. None when the device will not open twice, is another
// device by now (or the pty multiplexer, which opens a new pty), or the open gave
// the first description again (a blocking read would then make the program's writes
// block too).
UniqueFd TtyLine::openReader() {
    UniqueFd reader(::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!reader) return {};
    struct stat first {};
    struct stat second {};
    const int flags = fcntl(reader.get(), F_GETFL);
    // The pty multiplexer makes a new pty at every open: never the same line again.
    const auto multiplexer = [](dev_t device) { return major(device) == 5 && minor(device) == 2; };
    const bool usable = flags >= 0 && fstat(fd_.get(), &first) == 0 && fstat(reader.get(), &second) == 0 &&
                        S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev && !multiplexer(second.st_rdev) &&
                        fcntl(reader.get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
    const int mainFlags = fcntl(fd_.get(), F_GETFL);
    if (mainFlags >= 0 && !(mainFlags & O_NONBLOCK)) {
        fcntl(fd_.get(), F_SETFL, mainFlags | O_NONBLOCK);
        return {};
    }
    if (!usable) return {};
    // Each open of a serial port raises DTR and RTS: put them back as they were set.
    if (modemSet_) applyModemLines(fd_.get());
    return reader;
}

size_t TtyLine::read(uint8_t* into, size_t most) {
    const size_t count = std::min(most, receiveTail_ - receiveHead_);
    std::memcpy(into, &receive_[receiveHead_], count);
    receiveHead_ += count;
    return count;
}

void TtyLine::write(const uint8_t* bytes, size_t count) {
    while (count > 0 && fd_.valid()) {
        if (transmitCount_ == kTransmitSize) flush();
        if (!fd_) return;
        const size_t part = std::min(count, kTransmitSize - transmitCount_);
        std::memcpy(&transmit_[transmitCount_], bytes, part);
        transmitCount_ += part;
        bytes += part;
        count -= part;
    }
}

void TtyLine::push() {
    if (breakEnds_ != kForever) {
        if (clock_.now() < breakEnds_) return;  // bytes written during a break go after it
        endBreak();
    }
    size_t done = 0;
    while (done < transmitCount_ && fd_.valid()) {
        const ssize_t n = ::write(fd_.get(), &transmit_[done], transmitCount_ - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            break;
        } else {
            lose();
        }
    }
    if (!fd_) return;  // lose() dropped the rest
    std::memmove(transmit_.data(), transmit_.data() + done, transmitCount_ - done);
    transmitCount_ -= done;
}

void TtyLine::flush() {
    endBreak();
    for (;;) {
        push();
        if (transmitCount_ == 0 || !fd_) return;
        // Once an end is asked for, a peer that takes nothing keeps the rest.
        if (!waitWritable()) {
            transmitCount_ = 0;
            return;
        }
    }
}

// A speed, modem-line or break change comes after the bytes written before it. A
// line that takes none of them for a while (a peer that stopped reading, a flow
// control that never lets go) would hold a hang-up or a break for ever: then what
// is queued is dropped, as a hang-up drops it.
void TtyLine::flushBeforeControl() {
    for (;;) {
        push();
        if (transmitCount_ == 0 || !fd_) return;
        pollfd watch{fd_.get(), POLLOUT, 0};
        if (pollWithSignals(&watch, 1, kStalledLineLimit) == 0) {
            transmitCount_ = 0;
            tcflush(fd_.get(), TCOFLUSH);
            return;
        }
    }
}

// The device's own queue goes out at the line's pace, or not at all while flow
// control holds the transmitter (CTS low): it is waited for no longer than a line
// that takes nothing is, then dropped, sooner once an end is asked for. The kernel
// tells nobody when its queue is empty, so it is looked at a few times a second.
void TtyLine::drainBeforeControl() {
    Micros end = clock_.now() + kStalledLineLimit;
    for (;;) {
        int queued = 0;
        if (ioctl(fd_.get(), TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        const Micros now = clock_.now();
        if (endingSignal() != 0) end = std::min(end, now + kEndingGrace);
        if (now >= end) break;
        pollWithSignals(nullptr, 0, std::min(end - now, drainLook(static_cast<size_t>(queued))));
    }
    tcflush(fd_.get(), TCOFLUSH);
}

// How long the queue takes to go out at the line's speed, within a look's bounds.
Micros TtyLine::drainLook(size_t queued) const {
    const Micros atSpeed =
        rate_ == 0 ? kLongestDrainLook : Micros(static_cast<long long>(queued) * 10 * 1000000 / rate_);
    return std::clamp(atSpeed, kShortestDrainLook, kLongestDrainLook);
}

// The kernel is full. While waiting for room, keep taking what arrives: a peer that
// floods us while we flood it must not leave both sides waiting for each other.
// False when the program is ending and the line took nothing for a while.
bool TtyLine::waitWritable() {
    pollfd watch{fd_.get(), static_cast<short>(POLLOUT | (receiveRoom() > 0 ? POLLIN : 0)), 0};
    const Micros limit = endingSignal() != 0 ? kEndingGrace : kForever;
    const int ready = pollWithSignals(&watch, 1, limit);
    if (ready > 0 && (watch.revents & (POLLIN | POLLHUP | POLLERR)))
        if (receiveRoom() > 0) fill();
    return ready != 0;
}

size_t TtyLine::receiveRoom() const { return kReceiveSize - (receiveTail_ - receiveHead_); }

// The room for the next read, at the buffer's end, moving what is unread to the
// front when the end is full.
size_t TtyLine::makeReadRoom() {
    if (receiveHead_ == receiveTail_) {
        receiveHead_ = receiveTail_ = 0;
    } else if (receiveTail_ == kReceiveSize && receiveHead_ > 0) {
        std::memmove(receive_.data(), receive_.data() + receiveHead_, receiveTail_ - receiveHead_);
        receiveTail_ -= receiveHead_;
        receiveHead_ = 0;
    }
    return std::min(kReceiveSize - receiveTail_, kReadBlock);
}

void TtyLine::fill() {
    if (!fd_) return;
    const size_t room = makeReadRoom();
    if (room == 0) return;
    // Whatever woke us, the device goes back to its resting settings before the read:
    // the kernel hands a read at most 64 bytes while the wake count is above that.
    if (wake_ != restingWake() && !setWake(restingWake())) return;
    const ssize_t n = ::read(fd_.get(), &receive_[receiveTail_], room);
    if (runWaitEnds_ != kForever) runArrived(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        receiveTail_ += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // A hung-up tty reads as end of file, a pty whose other side closed as EIO.
        lose();
    }
}

void TtyLine::setSpeed(unsigned bitsPerSecond) {
    rate_ = bitsPerSecond;
    speedChosen_ = true;
    if (!fd_ || onPtyMaster_) return;
    endBreak();
    // Bytes already written go out at the speed they were written for.
    flushBeforeControl();
    if (!fd_) return;
    drainBeforeControl();
    if (!applySpeed(fd_.get())) return afterFailedControl();
    if (modemSet_ && !applyModemLines(fd_.get())) afterFailedControl();
}

unsigned TtyLine::bitsPerSecond() {
    if (!fd_ || onPtyMaster_) return rate_;
    const unsigned actual = deviceSpeed(fd_.get());
    return actual != 0 ? actual : rate_;
}

void TtyLine::setModemControl(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    modemSet_ = true;
    if (!fd_) return;
    endBreak();
    flushBeforeControl();
    if (fd_.valid() && !applyModemLines(fd_.get())) afterFailedControl();
}

void TtyLine::sendBreak(Micros duration) {
    if (!fd_) return;
    endBreak();
    flushBeforeControl();
    if (!fd_) return;
    drainBeforeControl();
    if (ioctl(fd_.get(), TIOCSBRK) != 0) return afterFailedControl();
    breakEnds_ = clock_.now() + duration;
}

void TtyLine::endBreak() {
    if (breakEnds_ == kForever) return;
    breakEnds_ = kForever;
    if (fd_.valid() && ioctl(fd_.get(), TIOCCBRK) != 0) afterFailedControl();
}

// Only a full modem cable, which RTS/CTS flow control stands for, carries DCD: many
// USB adapters leave it unwired, where it would read as lost for good.
CarrierState TtyLine::carrier() {
    if (options_.rtsCts != true) return CarrierState::unknown;
    if (!fd_) return CarrierState::lost;
    int lines = 0;
    if (ioctl(fd_.get(), TIOCMGET, &lines) != 0) return deviceGone(errno) ? CarrierState::lost : CarrierState::unknown;
    return (lines & TIOCM_CAR) != 0 ? CarrierState::present : CarrierState::lost;
}

// A pty refuses modem lines and break; that leaves the line as it is. A device that
// went away is found out here as well as by a read.
void TtyLine::afterFailedControl() {
    const int error = errno;
    if (!refusedByDevice(error) && deviceGone(error)) lose();
}

int TtyLine::pollFd() { return fd_.valid() && receiveRoom() > 0 ? fd_.get() : -1; }

void TtyLine::service() {
    if (!fd_ && clock_.now() >= nextReopen_) tryReopen();
    if (!fd_) return;
    push();  // what is queued goes first, as far as the line takes it now
    if (!fd_) return;
    if (runWaitEnds_ != kForever && clock_.now() >= runWaitEnds_) runLetGo();
    if (receiveRoom() > 0) fill();
}

Micros TtyLine::nextTimer() { return !fd_ ? nextReopen_ : std::min(runWaitEnds_, breakEnds_); }

void TtyLine::lose() {
    if (!fd_) return;
    fd_.reset();
    reader_.reset();
    readTimerOn_ = false;
    transmitCount_ = 0;
    runWaitEnds_ = kForever;
    breakEnds_ = kForever;
    wake_ = {1, 0};  // a device opened again is set up to wake for every byte
    const std::string why = whyNotReopened();
    nextReopen_ = why.empty() ? clock_.now() + kReopenInterval : kForever;
    tell("Line lost: " + path_ + why);
}

std::string TtyLine::whyNotReopened() const {
    switch (identity_.kind) {
        case DeviceIdentity::Kind::port: return {};
        case DeviceIdentity::Kind::pty: return " (a pty is not reopened)";
        case DeviceIdentity::Kind::unknown: break;
    }
    return " (a device without an identity is not reopened)";
}

// Only the device that was lost is opened: whatever else the path leads to by now is
// left alone, untouched.
void TtyLine::tryReopen() {
    nextReopen_ = clock_.now() + kReopenInterval;
    struct stat found {};
    if (stat(path_.c_str(), &found) != 0 || !S_ISCHR(found.st_mode)) return;
    if (options_.identify(path_, found.st_rdev) != identity_) return;
    Result<UniqueFd> device = openDevice(&found.st_rdev);
    if (!device || !setUp(device->get())) return;
    fd_ = std::move(device).value();
    reader_ = openReader();
    nextReopen_ = kForever;
    tell("Line back: " + path_);
}

void TtyLine::tell(const std::string& what) {
    if (notice_) notice_(what);
}

}  // namespace vandro
